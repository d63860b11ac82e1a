/*
 * Reads page addresses into a canonical scheme, host, port and path, and tests them against the
 * URL and label patterns of the access tables. parse_page_address underlies both page_origin and
 * UrlPattern::matches, while UrlPattern::parse canonicalises its own scheme, host and port with
 * the same helpers, so a pattern and an address compare as plain strings. GlobPattern stands
 * apart: it keeps its text and matches labels against it with a backtracking scan.
 */
#include "config/url_pattern.h"

#include <algorithm>
#include <charconv>

#include "text/rules.h"

namespace orvanta::config {
namespace {

struct SpecialScheme {
  std::string_view scheme;
  std::string_view default_port;
};

// The schemes the URL rules treat as special, with the port that canonical_port writes as no port.
constexpr SpecialScheme SPECIAL_SCHEMES[] = {
    {"ftp", "21"}, {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"},
};

const SpecialScheme* special(std::string_view scheme) {
  for (const auto& entry : SPECIAL_SCHEMES)
    if (entry.scheme == scheme) return &entry;
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  return std::ranges::all_of(scheme, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// Host names as they stand after canonicalisation; anything that the URL
// rules would still rewrite (percent escapes, non-ASCII) is not taken.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  return std::ranges::all_of(host, [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '-' || c == '_'; });
}

// A port as the URL rules write it: no leading zeros, and no port at all for
// the scheme's default one. Nothing for a port that is not a number.
std::optional<std::string> canonical_port(std::string_view port, std::string_view scheme) {
  if (port.empty()) return std::string();
  if (!std::ranges::all_of(port, is_digit)) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The round trip through to_string drops leading zeros, so "0443" becomes "443"; anything above
  // 65535 is refused.
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  std::string text = std::to_string(value);
  // For example "443" with https gives an empty port, while "8080" stays "8080"; a scheme outside
  // the table keeps every port.
  if (const auto* entry = special(scheme); entry != nullptr && entry->default_port == text) return std::string();
  return text;
}

}  // namespace

std::optional<PageAddress> parse_page_address(std::string_view url) {
  // A space, control byte, DEL or any non-ASCII byte anywhere rejects the whole address.
  if (!std::ranges::all_of(url, [](char c) { return c > 0x20 && c < 0x7f; })) return std::nullopt;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  PageAddress address;
  address.scheme = text::ascii_lowercase(url.substr(0, colon));
  const bool is_special = special(address.scheme) != nullptr;

  std::string_view rest = url.substr(colon + 1);
  // Only addresses with an authority are taken, so "about:blank" or "data:" pages match nothing.
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Special schemes read a backslash as a slash, so it ends the authority too.
  const std::size_t authority_end = rest.find_first_of(is_special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Any user information up to the last '@' is dropped and plays no part in matching.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed host is kept lowercased as written; only the closing bracket is checked, not the
  // address inside.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    // Text after ']' must be a port, so "[::1]x" fails.
    if (!tail.empty() && !tail.starts_with(':')) return std::nullopt;
    port = tail.empty() ? tail : tail.substr(1);
    address.host = text::ascii_lowercase(host);
  } else {
    if (auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    address.host = text::ascii_lowercase(host);
    // The host is checked after lowercasing, so uppercase letters pass but a '%' or '*' fails.
    if (!valid_host(address.host)) return std::nullopt;
  }
  auto canonical = canonical_port(port, address.scheme);
  if (!canonical) return std::nullopt;
  address.port = std::move(*canonical);

  // The path runs up to any query or fragment and is kept as written, backslashes included.
  address.path = after.substr(0, after.find_first_of("?#"));
  if (address.path.empty() && is_special) address.path = "/";
  return address;
}

std::string page_origin(std::string_view url) {
  const auto address = parse_page_address(url);
  // An address that cannot be read gets "null", as an opaque origin would.
  if (!address) return "null";
  std::string origin = address->scheme + "://" + address->host;
  if (!address->port.empty()) origin += ":" + address->port;
  return origin;
}

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  const auto bad = [&](std::string_view why) { return fail("bad URL pattern \"" + std::string(text) + "\": " + std::string(why)); };
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return bad("no scheme");
  UrlPattern pattern;
  pattern.text_ = text;
  pattern.scheme_ = text::ascii_lowercase(text.substr(0, separator));
  if (!valid_scheme(pattern.scheme_)) return bad("invalid scheme");

  std::string_view rest = text.substr(separator + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/*") return bad("the path must be /*");
  std::string_view authority = rest.substr(0, slash);
  std::string_view port;
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    // Refused here because canonical_port would take an empty port as none.
    if (port.empty()) return bad("empty port");
    authority = authority.substr(0, colon);
  }
  // Only a leading "*." is a wildcard; a '*' anywhere else fails valid_host.
  if (authority.starts_with("*.")) {
    pattern.subdomains_ = true;
    authority.remove_prefix(2);
  }
  pattern.host_ = text::ascii_lowercase(authority);
  if (!valid_host(pattern.host_)) return bad("invalid host");
  auto canonical = canonical_port(port, pattern.scheme_);
  if (!canonical) return bad("invalid port");
  pattern.port_ = std::move(*canonical);
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  const auto address = parse_page_address(url);
  // Ports compare in canonical form, so a pattern with no port matches only the scheme's default
  // port.
  if (!address || address->scheme != scheme_ || address->port != port_) return false;
  if (!subdomains_) return address->host == host_;
  // "*." needs at least one character and the dot before the domain.
  const std::string& host = address->host;
  // With host_ "example.com" (11 characters), "a.example.com" (13) passes: 13 > 12, it ends with
  // host_, and character 1 is '.'. "example.com" fails the length test and "badexample.com" the
  // dot test.
  return host.size() > host_.size() + 1 && host.ends_with(host_) && host[host.size() - host_.size() - 1] == '.';
}

Result<GlobPattern> GlobPattern::parse(std::string_view text) {
  // Brackets, braces and backslashes are refused so no other glob syntax is taken in silently.
  if (text.find_first_of("[]{}\\") != std::string_view::npos)
    return fail("bad glob pattern \"" + std::string(text) + "\": only '*' and '?' are special");
  GlobPattern pattern;
  pattern.text_ = text;
  return pattern;
}

// For "a*b" against "axb": 'a' matches, the '*' is saved with resume 1, 'b' fails against 'x', so
// the scan restarts after the star with resume 2 and matches 'b', ending with the whole pattern
// used. An empty label matches only a pattern of stars.
bool GlobPattern::matches(std::string_view label) const {
  // Greedy match with one backtrack point: the last '*' seen.
  std::size_t p = 0, l = 0, star = std::string::npos, resume = 0;
  while (l < label.size()) {
    if (p < text_.size() && text_[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < text_.size() && (text_[p] == '?' || text_[p] == label[l])) {
      ++p;
      ++l;
    } else if (star != std::string::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < text_.size() && text_[p] == '*') ++p;
  return p == text_.size();
}

}  // namespace orvanta::config
