/*
 * Builds the stream API's request addresses and small text helpers. percent_encode escapes every
 * byte outside the RFC 3986 unreserved set. title_address and channel_address join the API base
 * with a path and an encoded query. channel_extension guesses a media extension from a returned
 * address, and status_text prints a status code with its standard reason phrase.
 */
#include "commands/stream_address.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/text.h"
#include "text/rules.h"

namespace orvanta::commands::stream {
namespace {

// ASCII only, so the bytes of a UTF-8 character never match and are always escaped.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_unreserved(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The reason phrases of the standard status codes.
constexpr std::array<std::pair<long, std::string_view>, 62> REASON_PHRASES = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

// Works byte by byte; example: "a b/é" becomes "a%20b%2F%C3%A9".
std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c)) {
      out += c;
    } else {
      // The cast to unsigned char makes bytes from 0x80 up print as two hex digits, not as a
      // negative number.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string title_address(std::string_view api_base, std::string_view vod_id,
                          const std::optional<std::string>& stream_type,
                          const std::optional<std::string>& stream_ext,
                          const std::optional<std::string>& series_id) {
  std::string address =
      fmt::format("{}/api/vod/stream?id={}", text::without_trailing_slashes(api_base), percent_encode(vod_id));
  if (stream_type) {
    std::string type = platform::unicode_lowercase(text::trim(*stream_type));
    // A type that is empty after trimming adds no parameter.
    if (!type.empty()) address += "&type=" + percent_encode(type);
  }
  if (stream_ext) {
    std::string ext = platform::unicode_lowercase(text::trim(*stream_ext));
    // Only ASCII letters and digits survive, so the value needs no encoding. Example: " .MP4 "
    // becomes "mp4"; results shorter than 2 or longer than 5 characters, such as "x" or "webm1x",
    // are left out.
    std::erase_if(ext, [](char c) { return !is_ascii_alnum(c); });
    if (ext.size() >= 2 && ext.size() <= 5) address += "&ext=" + ext;
  }
  if (series_id) {
    std::string_view series = text::trim(*series_id);
    // The series id is trimmed but keeps its case, unlike type and ext.
    if (!series.empty()) address += "&seriesId=" + percent_encode(series);
  }
  return address;
}

std::string channel_address(std::string_view api_base, std::string_view stream_id) {
  // The stream id is encoded as a single path segment, so a "/" in it becomes %2F.
  return fmt::format("{}/api/xtream/url/{}?desktop=1", text::without_trailing_slashes(api_base),
                     percent_encode(stream_id));
}

std::string channel_extension(std::string_view url) {
  // The query is cut first and the extension is what follows the last dot. With no dot the whole
  // path is used, so a long dotless path falls back to "m3u8".
  std::string_view path = url.substr(0, url.find('?'));
  if (auto dot = path.rfind('.'); dot != std::string_view::npos) path.remove_prefix(dot + 1);
  std::string ext = platform::unicode_lowercase(text::trim(path));
  // Accepted at 2 to 5 characters; "ts" and "mpd" pass, and an empty or overlong result gives
  // "m3u8".
  if (ext.size() >= 2 && ext.size() <= 5) return ext;
  return "m3u8";
}

std::string status_text(long status) {
  auto found = std::find_if(REASON_PHRASES.begin(), REASON_PHRASES.end(),
                            [&](const auto& entry) { return entry.first == status; });
  // Linear search of the table; an unlisted code such as 299 prints as the bare number, and 404
  // prints as "404 Not Found".
  if (found == REASON_PHRASES.end()) return std::to_string(status);
  return fmt::format("{} {}", status, found->second);
}

}  // namespace orvanta::commands::stream
