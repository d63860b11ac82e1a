#pragma once
// The addresses of the service API's two stream requests, the extension rule
// for channel addresses, and the status text of a reply.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::commands::stream {

// The longest address a stream request is sent with. HTTP asks every client
// and server to take URIs of at least 8000 octets, far within what libcurl
// (a 1 MiB request head, 8 MB of input) and WinHTTP carry; a longer address
// is refused before any transfer, instead of failing inside a client with a
// text that reads like a network failure.
inline constexpr std::size_t MAX_ADDRESS_LENGTH = 8000;

// Keeps RFC 3986's unreserved characters; every other byte becomes %XX.
std::string percent_encode(std::string_view text);

// "{base}/api/vod/stream?id=..." with the optional type, ext and seriesId
// parameters.
std::string title_address(std::string_view api_base, std::string_view vod_id,
                          const std::optional<std::string>& stream_type,
                          const std::optional<std::string>& stream_ext,
                          const std::optional<std::string>& series_id);

// "{base}/api/xtream/url/{id}?desktop=1".
std::string channel_address(std::string_view api_base, std::string_view stream_id);

// The extension of a channel's stream address, "m3u8" when it has none that fits.
std::string channel_extension(std::string_view url);

// "200 OK", "404 Not Found"; the bare number for a code without a standard phrase.
std::string status_text(long status);

}  // namespace orvanta::commands::stream
