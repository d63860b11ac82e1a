#pragma once
// Placing mpv's window inside the main window, and saving, changing and
// putting back the main window's own state around a player. Window-shell
// calls wait for the UI thread, so these run on worker threads; every failed
// window change is ignored and the next step still runs.

#include <string_view>

#include "platform/window_shell.h"
#include "state.h"

namespace orvanta::commands::player {

// Evaluated in the page when an embedded player ends.
inline constexpr std::string_view PAGE_BACKGROUND_SCRIPT =
    "document.documentElement.style.background='#000!important';"
    "document.body.style.background='#000!important';"
    "document.body.style.visibility='visible';";

// Puts the child over the parent's whole client area, above its siblings.
void fit_child_to_parent(platform::NativeWindow parent, platform::NativeWindow child);

// Puts the child over the rectangle; an empty rectangle leaves it where it is.
void apply_viewport_rect(platform::NativeWindow child, const state::ViewportRect& rect);

// Brings the main window forward and gives mpv's window the keyboard.
void focus_child(platform::NativeWindow parent, platform::NativeWindow child);

// The main window's state; a failed query gives that field's default.
state::SavedWindowState capture_window_state(platform::Window& window);

// Undecorated, over the whole monitor, maximized and fullscreen.
void enter_window_fullscreen(platform::Window& window);

// Fullscreen, decorations, maximized state (or position and size) and focus
// as saved.
void restore_window_state(platform::Window& window, const state::SavedWindowState& saved);

// Undoes an embedded player's changes to the main window: forwarding to its
// mpv off, the page's background, the web view shown, the window state
// restored.
void restore_main_window(platform::NativeWindow webview_hwnd, platform::NativeWindow parent,
                         platform::NativeWindow mpv_hwnd, platform::App& app, platform::Window& window,
                         const state::SavedWindowState& saved);

}  // namespace orvanta::commands::player
