/*
 * Splits a link into a lowercase scheme, an opaque host and decoded query pairs, following the
 * WHATWG URL rules for schemes that are not special. read_link cleans the text, reads the scheme,
 * cuts off the fragment and then the query, reads the host from an authority after "//", and
 * decodes the query with form_pairs as form-encoded text. A link without "//" leaves the host
 * unset and is still read.
 */
#include "deep_link/link_reader.h"

#include <algorithm>

#include "text/utf8.h"

namespace orvanta::deep_link {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code points that no opaque host may hold.
constexpr std::string_view FORBIDDEN_HOST_CHARS("\0\t\n\r #/:<>?@[\\]^|", 17);

// Leading and trailing C0 controls and blanks go, and so do tabs and line
// breaks anywhere.
std::string cleaned(std::string_view text) {
  // Bytes up to 0x20 cover every C0 control and the space.
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && outer(text.front())) text.remove_prefix(1);
  while (!text.empty() && outer(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept as written, so "%zz" and a trailing "%4" pass
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string form_decoded(std::string_view text) {
  std::string spaced(text);
  // '+' becomes a space before percent decoding, so "%2B" still decodes to a literal '+'.
  std::ranges::replace(spaced, '+', ' ');
  return text::utf8_lossy(percent_decoded(spaced));
}

// The C0 control percent-encode set: controls, DEL and every non-ASCII byte.
std::string c0_encoded(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Each such byte becomes three characters with uppercase hex, for example 0xC3 as "%C3".
    if (byte < 0x20 || byte >= 0x7F) {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// An empty port is valid, so "host:" reads as "host"; the limit is checked after each digit, so a
// long run of digits cannot wrap.
bool valid_port(std::string_view port) {
  if (!std::ranges::all_of(port, is_digit)) return false;
  unsigned value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// The host of an authority ("user@host:port"), or nothing when the
// authority cannot be read.
std::optional<std::string> authority_host(std::string_view authority) {
  // Everything up to the last '@' is user information; "user@" with nothing after it is refused.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  std::size_t port_at = std::string_view::npos;
  bool in_brackets = false;
  // A colon inside brackets belongs to the host, so "[::1]:80" splits at the colon after ']'.
  for (std::size_t i = 0; i < authority.size() && port_at == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) port_at = i;
  }
  const std::string_view host = authority.substr(0, port_at);
  // A port needs a host before it, so ":80" is refused, as is a port above 65535.
  if (port_at != std::string_view::npos && (host.empty() || !valid_port(authority.substr(port_at + 1)))) {
    return std::nullopt;
  }
  // A bracketed host is returned as written, case included; only the closing bracket is checked.
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    return std::string(host);
  }
  if (host.find_first_of(FORBIDDEN_HOST_CHARS) != std::string_view::npos) return std::nullopt;
  // Controls and non-ASCII bytes are percent-encoded; letters keep their case.
  return c0_encoded(host);
}

}  // namespace

std::optional<LinkParts> read_link(std::string_view text) {
  const std::string input = cleaned(text);
  std::string_view rest = input;

  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < rest.size() && is_scheme_char(rest[colon])) ++colon;
  // The scheme must end at a colon: "abc" with no colon and "ab/c:" both fail.
  if (colon == rest.size() || rest[colon] != ':') return std::nullopt;
  LinkParts parts;
  std::ranges::transform(rest.substr(0, colon), std::back_inserter(parts.scheme), lower);
  rest.remove_prefix(colon + 1);

  // The first '#' ends the link's parts that count, the first '?' after the
  // scheme starts the query.
  rest = rest.substr(0, rest.find('#'));
  std::optional<std::string_view> query;
  if (auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The authority ends at the first '/'; any path after it is not kept.
    auto host = authority_host(rest.substr(0, rest.find('/')));
    if (!host) return std::nullopt;
    parts.host = std::move(*host);
  }
  // A bare '?' gives an empty list of pairs.
  if (query) parts.query = form_pairs(*query);
  return parts;
}

QueryPairs form_pairs(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // Empty pieces, as in "a=1&&b=2", are skipped.
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    // A name without '=' gets an empty value, so "flag" reads as flag="".
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(form_decoded(name), form_decoded(value));
  }
  return pairs;
}

}  // namespace orvanta::deep_link
