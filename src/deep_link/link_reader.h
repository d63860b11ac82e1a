#pragma once
// Reads an absolute link by the WHATWG URL rules, as far as links of our own
// (non-special) scheme need them: the scheme, the host as written, and the
// query as form-encoded name-value pairs.
//
// Covered: leading and trailing C0 controls and blanks are dropped, tabs and
// line breaks removed; the scheme must start with a letter and is lowered;
// a host exists only after "//"; user information, port and path are read
// past (a port that is not a number up to 65535 fails, as does a host with
// a forbidden code point or an empty host after user information); the host
// keeps its letter case and its escapes. Hosts in brackets are taken as they
// are, without an IPv6 check. Non-special schemes read a backslash as an
// ordinary character. For the special schemes (http, file and the like) only
// the scheme is read by their rules.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::deep_link {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct LinkParts {
  std::string scheme;  // lower case
  std::string host;    // as written; empty when the link has none
  QueryPairs query;    // decoded, in their order
};

// Nothing when the text is not an absolute URL.
std::optional<LinkParts> read_link(std::string_view text);

// application/x-www-form-urlencoded pairs: split at '&' (empty pieces
// skipped), then at the first '='; '+' is a blank; percent escapes are
// decoded (an invalid one stays as written); bytes that are not UTF-8 become
// U+FFFD.
QueryPairs form_pairs(std::string_view query);

}  // namespace orvanta::deep_link
