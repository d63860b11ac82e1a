/*
 * Finds the player's windows. The main window's handle comes from the shell, or else from this
 * process's first visible top-level window, and each attempt is logged to the debug file. mpv's
 * window is taken as the first child of the main window that is not the web view and matches the
 * process.
 */
#include "commands/player/window_lookup.h"

#include <fmt/format.h>

#include "commands/player/hwnd_debug.h"
#include "platform/native_windows.h"

namespace orvanta::commands::player {
std::optional<platform::NativeWindow> get_window_handle(platform::Window& window) {
  append_hwnd_debug_line("=== get_window_handle called ===");
  auto handle = window.native_handle();
  // A zero handle is treated like an error and leads to the top-level fallback.
  if (handle && *handle != 0) {
    append_hwnd_debug_line(fmt::format("native_handle OK: {:#x}", *handle));
    return *handle;
  }
  if (handle) {
    append_hwnd_debug_line("native_handle returned 0");
  } else {
    append_hwnd_debug_line(fmt::format("native_handle failed: {}", handle.error()));
  }
  // Only reached when the shell gave no usable handle; the first window in the list is taken.
  auto toplevels = platform::visible_process_toplevels();
  if (!toplevels.empty()) {
    append_hwnd_debug_line(fmt::format("EnumWindows fallback OK: {:#x}", toplevels.front()));
    return toplevels.front();
  }
  append_hwnd_debug_line("ALL methods failed \u2014 standalone mode");
  return std::nullopt;
}

platform::NativeWindow find_mpv_child_window(platform::NativeWindow parent, platform::NativeWindow webview_hwnd,
                                             std::uint32_t process_id) {
  for (platform::NativeWindow child : platform::child_windows(parent)) {
    if (child == webview_hwnd) continue;
    // The first match in child_windows order is returned; with process id 0 any child other than
    // the web view matches.
    if (process_id == 0 || platform::window_process_id(child) == process_id) return child;
  }
  return 0;
}

}  // namespace orvanta::commands::player
