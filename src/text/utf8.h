#pragma once
// UTF-8 checks for texts that come from outside (mpv replies and log files,
// the JSON reader's excerpts).

#include <string>
#include <string_view>

namespace orvanta::text {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence (its longest valid-looking start) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvanta::text
