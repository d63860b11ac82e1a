#pragma once
// Placements of other programs' child windows that are put back whenever the
// window is configured otherwise: mpv stretches its window over its --wid
// parent each time the parent moves or changes size, which would undo a
// placement at the page's preview rectangle.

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

// `window` may be moved and sized freely again.
void release_placement(NativeWindow window);

}  // namespace orvanta::platform::linux_backend
