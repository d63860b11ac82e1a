#pragma once
// The player's log targets: the commands' own, and the one of the work on
// native windows (input forwarding, focus, the main window's style).

namespace orvanta::commands::player {

inline constexpr const char* PLAYER_LOG_TARGET = "orvanta_desktop::commands::player";
inline constexpr const char* NATIVE_WINDOWS_LOG_TARGET = "orvanta_desktop::commands::player::win32";

}  // namespace orvanta::commands::player
