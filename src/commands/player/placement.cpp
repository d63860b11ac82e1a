/*
 * Wraps platform calls that place mpv's window and that save, change and restore the main window.
 * capture_window_state records what enter_window_fullscreen later changes, and
 * restore_window_state puts it back. restore_main_window combines that restore with ending input
 * forwarding and bringing the page back.
 */
#include "commands/player/placement.h"

#include <fmt/format.h>

#include "commands/player/input_forwarding.h"
#include "commands/player/log_targets.h"
#include "log.h"
#include "platform/native_windows.h"

namespace orvanta::commands::player {

void fit_child_to_parent(platform::NativeWindow parent, platform::NativeWindow child) {
  if (parent == 0 || child == 0) return;
  auto size = platform::client_size(parent);
  if (!size) return;
  platform::place_on_top_and_show(child, 0, 0, size->width, size->height);
}

void apply_viewport_rect(platform::NativeWindow child, const state::ViewportRect& rect) {
  // A zero or negative width or height returns here, before the casts to unsigned could turn it
  // into a huge size.
  if (child == 0 || rect.width <= 0 || rect.height <= 0) return;
  platform::place_on_top_and_show(child, rect.x, rect.y, static_cast<std::uint32_t>(rect.width),
                                  static_cast<std::uint32_t>(rect.height));
}

void focus_child(platform::NativeWindow parent, platform::NativeWindow child) {
  platform::focus_child_window(parent, child);
  log::logger(NATIVE_WINDOWS_LOG_TARGET)->info("focus_child: focused mpv {:#x}", child);
}

state::SavedWindowState capture_window_state(platform::Window& window) {
  state::SavedWindowState saved;
  saved.was_fullscreen = window.is_fullscreen().value_or(false);
  saved.was_maximized = window.is_maximized().value_or(false);
  // A failed decoration query counts as decorated, so a later restore of that field gives the
  // window its frame.
  saved.was_decorated = window.is_decorated().value_or(true);
  if (auto position = window.outer_position()) saved.position = *position;
  if (auto size = window.outer_size()) saved.size = *size;
  return saved;
}

void enter_window_fullscreen(platform::Window& window) {
  (void)window.set_decorations(false);
  // Both the query and its result may be empty; position and size are set only when a monitor is
  // known, while maximizing and fullscreen still follow.
  if (auto monitor = window.current_monitor(); monitor && *monitor) {
    (void)window.set_position((*monitor)->position);
    (void)window.set_size((*monitor)->size);
  }
  (void)window.maximize();
  (void)window.set_fullscreen(true);
}

void restore_window_state(platform::Window& window, const state::SavedWindowState& saved) {
  (void)window.set_fullscreen(saved.was_fullscreen);
  (void)window.set_decorations(saved.was_decorated);
  if (saved.was_maximized) {
    (void)window.maximize();
  } else {
    (void)window.unmaximize();
    if (saved.position) (void)window.set_position(*saved.position);
    if (saved.size) (void)window.set_size(*saved.size);
  }
  (void)window.set_focus();
}

void restore_main_window(platform::NativeWindow webview_hwnd, platform::NativeWindow parent,
                         platform::NativeWindow mpv_hwnd, platform::App& app, platform::Window& window,
                         const state::SavedWindowState& saved) {
  // Forwarding is cleared at once, but the hook's removal runs later on the UI thread; the steps
  // below do not wait for it.
  stop_forwarding_to(app, parent, mpv_hwnd);
  (void)window.eval(std::string(PAGE_BACKGROUND_SCRIPT));
  if (webview_hwnd != 0) platform::show_window(webview_hwnd, true);
  restore_window_state(window, saved);
}

}  // namespace orvanta::commands::player
