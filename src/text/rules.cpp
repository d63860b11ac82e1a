/*
 * Byte-level text helpers for ASCII lower-casing, trimming Unicode white space, splitting lines
 * and stripping trailing slashes. The trimming and splitting functions return views into the
 * caller's text, so that text must outlive them.
 */
#include "text/rules.h"

#include <algorithm>
#include <array>

namespace orvanta::text {
namespace {

// The code points with the Unicode White_Space property, in UTF-8. None
// needs four bytes, and a complete sequence never starts or ends inside
// another one, so matching the bytes at either end is enough.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\u0085",       "\u00A0",       "\u1680",       "\u2000",       "\u2001",       "\u2002",
    "\u2003",       "\u2004",       "\u2005",       "\u2006",       "\u2007",       "\u2008",
    "\u2009",       "\u200A",       "\u2028",       "\u2029",       "\u202F",       "\u205F",
    "\u3000",
};

// Gives the byte length of the white-space code point the text starts with, or 0; trim calls it
// until it returns 0.
std::size_t leading_white_space(std::string_view text) {
  for (std::string_view space : WHITE_SPACE) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  for (std::string_view space : WHITE_SPACE) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

std::string_view trim(std::string_view text) {
  while (std::size_t length = leading_white_space(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
  return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines, and "a\r\nb\n" gives "a" and "b", with the final line feed
  // adding none.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return is dropped only before a line feed, so one at the very end of the text is
    // kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace orvanta::text
