#pragma once
// The window-handle debug file: one line per step of the main window's
// handle lookup, in the temporary directory.

#include <string_view>

namespace orvanta::commands::player {

inline constexpr std::string_view HWND_DEBUG_FILE = "orvanta-hwnd-debug.txt";

// Appends "[seconds since the epoch] message"; failures are ignored.
void append_hwnd_debug_line(std::string_view message);

}  // namespace orvanta::commands::player
