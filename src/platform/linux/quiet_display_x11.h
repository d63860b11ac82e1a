#pragma once
// Connections of the backend's own to the X display. Errors on them (a
// window that went away meanwhile) are expected and ignored; errors on other
// connections go to whoever handled them before.

#include <X11/Xlib.h>

namespace orvanta::platform::linux_backend {

// A new connection to $DISPLAY; nullptr when there is none. Never closed.
Display* open_quiet_display();

}  // namespace orvanta::platform::linux_backend
