#pragma once
// Native window services by role: the player's video window is a native child
// of the main window, and these operations find, place, show and focus it.
// One backend per OS (linux/native_windows_x11.cpp).
//
// Threads: every operation may be called from runtime worker threads. Showing
// or hiding a window of the shell's own goes through the UI thread and waits
// for it; calling that from the UI thread runs it directly.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/window_shell.h"
#include "result.h"

namespace orvanta::platform {

// The direct children of a window, topmost first; empty when there are none
// or the window is gone.
std::vector<NativeWindow> child_windows(NativeWindow parent);

// The first child of a window: for the main window, the web view's window.
// 0 when there is none.
NativeWindow first_child(NativeWindow parent);

// The id of the process that owns a window; 0 when it cannot be told.
std::uint32_t window_process_id(NativeWindow window);

// This process's id.
std::uint32_t current_process_id();

// This process's visible top-level windows, topmost first.
std::vector<NativeWindow> visible_process_toplevels();

// The size of a window's client area.
Result<PhysicalSize> client_size(NativeWindow window);

// Moves and sizes a child within its parent, puts it above its siblings and
// shows it, without activating it. A placement that does not cover the
// parent's whole client area holds: the child is put back whenever its
// owner moves or sizes it otherwise. A rectangle beyond what the window
// system carries is bounded (X11: the position to 16 bits, each side to a
// few times the screen's). Failures are ignored.
void place_on_top_and_show(NativeWindow child, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height);

// Shows or hides a window. Failures are ignored.
void show_window(NativeWindow window, bool visible);

// Brings the parent to the front and gives the keyboard focus to its child,
// once the parent is active or a short wait has passed (on X11 the focus
// goes to the parent itself, whose keys are forwarded). Failures are ignored.
void focus_child_window(NativeWindow parent, NativeWindow child);

// What preparing the main window for a player that fills it did.
struct FullWindowPreparation {
  // The window did not clip its children yet and now does.
  bool clip_children_added = false;
};

// The window a player started inside the main window gets as its parent
// (mpv's --wid), held for as long as that player may use it: the holder
// drops it only once the player's process has ended. On Windows the main
// window itself, which dropping leaves alone. Where the player sizes its
// picture by its parent rather than by its own window (X11), a fresh window
// of our own inside the main window, destroyed when dropped, which stands in
// for the player's window: the player's window is still found among the
// main window's children and placed, shown and focused as one of them.
class PlayerParent {
 public:
  PlayerParent() = default;
  PlayerParent(PlayerParent&& other) noexcept : window_(std::exchange(other.window_, 0)) {}
  PlayerParent& operator=(PlayerParent&& other) noexcept {
    if (this != &other) {
      PlayerParent dropped(std::move(*this));
      window_ = std::exchange(other.window_, 0);
    }
    return *this;
  }
  ~PlayerParent();

  // 0 for none.
  NativeWindow window() const { return window_; }

 private:
  friend PlayerParent player_parent_window(NativeWindow main_window);
  explicit PlayerParent(NativeWindow window) : window_(window) {}
  NativeWindow window_ = 0;
};

PlayerParent player_parent_window(NativeWindow main_window);

// Makes the parent clip its children and paint a black background, then
// repaints it. Failures are ignored.
FullWindowPreparation prepare_parent_for_full_window_player(NativeWindow parent);

}  // namespace orvanta::platform
