/*
 * Works out the origin where the service API lives and builds a Cookie header for it from the
 * window's cookie store. URLs are parsed with libcurl's URL API, held in a unique_ptr whose
 * deleter calls curl_url_cleanup. read_api_cookies walks the list from candidates() in order, asks
 * the window for each candidate's cookies, and stops at the first that yields a header that is not
 * blank.
 */
#include "cookies.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/paths.h"
#include "text/rules.h"

namespace orvanta::cookies {
namespace {

// libcurl's URL parser, which ships with the HTTP client on every platform.
struct UrlHandle {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlHandle>;

Result<ParsedUrl> url_parse(std::string_view text) {
  ParsedUrl url(curl_url());
  if (!url) return fail("out of memory");
  // Any scheme parses, as in a browser; the text must be free of NUL bytes.
  std::string owned(text);
  // libcurl takes a C string, so an embedded NUL would cut the URL short; it is refused instead.
  if (owned.find('\0') != std::string::npos) return fail("Malformed input to a URL function");
  // CURLU_NON_SUPPORT_SCHEME lets schemes parse that libcurl itself cannot fetch.
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return url;
}

// One part of a parsed URL; nothing when the URL has none.
std::optional<std::string> url_part(const ParsedUrl& url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  // libcurl allocates the part, so it is copied and released with curl_free.
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// Case-insensitive so the same origin is not listed twice in different case.
bool same_candidate(std::string_view a, std::string_view b) {
  return text::ascii_lowercase(a) == text::ascii_lowercase(b);
}

std::vector<std::string> candidates(platform::Window& window, std::string_view api_base) {
  // The API base comes first, trailing slashes removed so it compares with bare origins.
  std::vector<std::string> list{std::string(text::without_trailing_slashes(api_base))};
  if (auto origin = page_origin(window); origin && !same_candidate(*origin, list[0])) list.push_back(*origin);
  bool listed = std::any_of(list.begin(), list.end(), [](const std::string& c) { return same_candidate(c, DEV_API_BASE); });
  if (!listed) list.emplace_back(DEV_API_BASE);
  return list;
}

std::string cookie_header(const std::vector<platform::Cookie>& cookies) {
  std::string header;
  for (const auto& cookie : cookies) {
    // Pairs are joined with "; " in the order the window returns them, without any escaping.
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

}  // namespace

std::optional<std::string> http_origin(std::string_view text) {
  auto url = url_parse(text);
  if (!url) return std::nullopt;
  auto scheme = url_part(*url, CURLUPART_SCHEME);
  // A URL without a scheme also ends here, since an empty optional differs from both strings.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // The web view hands over URLs in their normal form already; lower-case the
  // host as a browser would for these schemes.
  std::string origin = *scheme + "://" + text::ascii_lowercase(url_part(*url, CURLUPART_HOST).value_or(""));
  if (auto port = url_part(*url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) origin += ":" + *port;
  return std::string(text::without_trailing_slashes(origin));
}

std::optional<std::string> page_origin(platform::Window& window) {
  auto url = window.current_url();
  if (!url) return std::nullopt;
  return http_origin(*url);
}

std::string api_base(platform::Window& window) {
  if (auto forced = platform::env_var("ORVANTA_API_BASE")) {
    std::string_view trimmed = text::trim(*forced);
    // A blank variable falls through to the page's origin.
    if (!trimmed.empty()) return std::string(text::without_trailing_slashes(trimmed));
  }
  if (auto origin = page_origin(window)) return *origin;
  return std::string(DEV_API_BASE);
}

Result<std::string> read_api_cookies(platform::Window& window, std::string_view api_base) {
  std::optional<std::string> error;
  for (const auto& candidate : candidates(window, api_base)) {
    auto parsed = url_parse(candidate);
    if (!parsed) {
      error = fmt::format("URL parse ({}): {}", candidate, parsed.error());
      continue;
    }
    // The window gets libcurl's normalised form with any default port dropped, or the candidate
    // text when libcurl returns no URL.
    auto cookies = window.cookies_for_url(url_part(*parsed, CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(candidate));
    if (!cookies) {
      error = fmt::format("Cookie read error ({}): {}", candidate, cookies.error());
      continue;
    }
    std::string header = cookie_header(*cookies);
    // A blank header moves on to the next candidate rather than returning an empty value.
    if (!text::is_blank(header)) return header;
  }
  // Only the last failure is kept; earlier ones are overwritten.
  if (error) return fail(*error);
  return std::string();
}

}  // namespace orvanta::cookies
