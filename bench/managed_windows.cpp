/*
 * Opens the named X display once at construction, looks up the _NET_CLIENT_LIST atom there, and
 * closes the display at destruction. Each list() call then reads that property from the root
 * window and returns its window ids, or an empty vector when the read fails or its format is not
 * 32.
 */
#include "managed_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdexcept>

namespace bench {

ManagedWindows::ManagedWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
}

ManagedWindows::~ManagedWindows() { XCloseDisplay(display_); }

std::vector<unsigned long> ManagedWindows::list() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Reads up to 1024 items of type WINDOW and leaves the property in place.
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), client_list_, 0, 1024, False, XA_WINDOW, &type, &format,
                         &count, &left, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    if (format == 32) {
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      out.assign(windows, windows + count);
    }
    // Freed whenever Xlib returned data, even when the format was not 32.
    XFree(data);
  }
  return out;
}

}  // namespace bench
