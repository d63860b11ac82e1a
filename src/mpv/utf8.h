#pragma once
// UTF-8 checks for texts that come from mpv (IPC replies, log files).

#include <string>
#include <string_view>

namespace orvanta::mpv {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence (its longest valid-looking start) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvanta::mpv
