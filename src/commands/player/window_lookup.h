#pragma once
// Finding the player's windows: the main window's native handle, and mpv's
// window among its children.

#include <cstdint>
#include <optional>

#include "platform/window_shell.h"

namespace orvanta::commands::player {

// The main window's native handle: the shell's, else this process's first
// visible top-level window, else none. Each outcome goes to the debug file.
std::optional<platform::NativeWindow> get_window_handle(platform::Window& window);

// The first direct child of `parent`, other than the web view, that belongs
// to the process (any owner for process id 0); 0 when there is none.
platform::NativeWindow find_mpv_child_window(platform::NativeWindow parent, platform::NativeWindow webview_hwnd,
                                             std::uint32_t process_id);

}  // namespace orvanta::commands::player
