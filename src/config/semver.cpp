/*
 * Parses a version string by first splitting off build metadata after the first '+', then a
 * pre-release after the first '-' of what remains, and last reading exactly three dot-separated
 * numbers. Because '+' is split first, a '-' inside build metadata never starts a pre-release, and
 * later dashes in a pre-release stay part of it. Every check reports its failure as a message
 * naming the part, built by fmt_what, and the first failure ends the parse.
 */
#include "config/semver.h"

#include <algorithm>
#include <charconv>

namespace orvanta::config {
namespace {

std::string fmt_what(std::string_view what, std::string_view problem) {
  return std::string(what) + " " + std::string(problem);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// A numeric part: digits only, no leading zero, fits 64 bits.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty() || !all_digits(text)) return fail(fmt_what(what, "is not a number"));
  // A lone "0" is allowed; "01" fails here.
  if (text.size() > 1 && text.front() == '0') return fail(fmt_what(what, "has a leading zero"));
  std::uint64_t value = 0;
  // from_chars reports an out-of-range error past 2^64-1, which becomes "is too large".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return fail(fmt_what(what, "is too large"));
  return value;
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros
// where the rules ask for it (pre-release only).
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // With no further dot, substr with npos takes the rest of the text as the last identifier.
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return fail(fmt_what(what, "has an empty identifier"));
    if (!std::ranges::all_of(part, is_identifier_char)) return fail(fmt_what(what, "has an invalid character"));
    // Only all-digit identifiers are held to this, so "0", "0a" and "01a" pass while "01" fails.
    if (numeric_rule && part.size() > 1 && part.front() == '0' && all_digits(part))
      return fail(fmt_what(what, "has a numeric identifier with a leading zero"));
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build_metadata = core.substr(plus + 1);
    core = core.substr(0, plus);
    // Build metadata is checked without the leading-zero rule, so "+001" is accepted.
    if (auto checked = check_identifiers(version.build_metadata, "build metadata", false); !checked)
      return fail(checked.error());
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (auto checked = check_identifiers(version.pre_release, "pre-release", true); !checked)
      return fail(checked.error());
  }
  // The pointer table lets one loop fill major, minor and patch in order.
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  constexpr std::string_view NAMES[] = {"major version", "minor version", "patch version"};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return fail("a version has exactly three numbers");
    auto number = parse_number(core.substr(start, last ? std::string_view::npos : dot - start), NAMES[i]);
    if (!number) return fail(number.error());
    *parts[i] = *number;
    // After the third number dot is npos and start wraps, but the loop ends there.
    start = dot + 1;
  }
  return version;
}

}  // namespace orvanta::config
