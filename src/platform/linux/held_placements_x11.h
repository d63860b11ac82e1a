#pragma once
// Placements of child windows that are kept against later changes: mpv
// stretches its window over its --wid parent each time the parent moves or
// changes size, which would undo a placement at the page's preview
// rectangle; a window of our own that stands over the whole main window
// must follow the main window's size; and a container of a player's window
// is hidden once the player's window is gone (its holder destroys it).

#include <cstdint>

#include "platform/window_shell.h"

namespace orvanta::platform::linux_backend {

struct HeldGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const HeldGeometry&) const = default;
};

// From now on `window` is put back at `geometry` whenever it is moved or
// sized otherwise, until it is destroyed or released. Already watched when
// this returns, so that a change made after it is caught.
void hold_placement(NativeWindow window, HeldGeometry geometry);

// `window` may be moved and sized freely again, and no longer follows its
// parent.
void release_placement(NativeWindow window);

// From now on `window` covers the whole of `parent`, following each change
// of the parent's size, until it is released or either is destroyed. Sized
// to the parent's current size before this returns.
void follow_parent_size(NativeWindow window, NativeWindow parent);

// `container` is unmapped once `player` (a window inside it) is destroyed.
void hide_with(NativeWindow container, NativeWindow player);

}  // namespace orvanta::platform::linux_backend
