#pragma once
// The patterns of the access tables: URL patterns for remote pages and glob
// patterns for window labels. Only the forms the tables use are accepted;
// anything else fails to parse, so a wrong table stops the program at start.

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvanta::config {

// The parts of an absolute address that a URL pattern compares, in the
// canonical form of the WHATWG URL rules (lowercase scheme and host, the
// scheme's default port written as no port).
struct PageAddress {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

// Nothing for an address that is not in the plain canonical form a web view
// reports (a page whose address cannot be read is matched by no pattern).
std::optional<PageAddress> parse_page_address(std::string_view url);

// The origin of an address as the web writes it, "scheme://host[:port]", or
// "null" for an address that parse_page_address does not take.
std::string page_origin(std::string_view url);

// "scheme://host[:port]/*", where the host may start with "*." for any
// subdomain. As in the WHATWG URL Pattern rules, no port in the pattern
// means the scheme's default port only, and "/*" matches every path.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view text);

  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }
  // Its parts, compared with an address's as matches() does.
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  bool subdomains() const { return subdomains_; }
  const std::string& port() const { return port_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // without the "*." of a subdomain pattern
  bool subdomains_ = false;
  std::string port_;
};

// A label glob: '*' matches any run of characters, '?' one character,
// everything else itself.
class GlobPattern {
 public:
  static Result<GlobPattern> parse(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace orvanta::config
