// The test display's window tree, read with Xlib and the X-Resource
// extension (which client created a window).

#include "e2e/player_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cstdio>

namespace e2e {

namespace {

// A window read while its client destroys it (an mpv that a newer player
// replaces) is gone between listing and reading: the read fails, which the
// callers check for. Xlib's own handler would end the test instead.
int ignore_vanished_windows(::Display*, XErrorEvent* error) {
  // Only the three errors that a window destroyed mid-read produces go unreported. Any other error
  // is printed with its code and request number. Returning 0 lets the program go on in both cases.
  if (error->error_code != BadWindow && error->error_code != BadDrawable && error->error_code != BadMatch) {
    std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
  }
  return 0;
}

}  // namespace

// Opening the display in the initializer lets every member use display_ unchecked. On failure the
// constructor throws before the handler is installed. XSetErrorHandler is process-wide, so the
// handler also covers other displays the process opens.
XView::XView(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  XSetErrorHandler(ignore_vanished_windows);
}

XView::~XView() { XCloseDisplay(display_); }

// Returns the direct children in X's stacking order, bottom first, with geometry relative to
// parent. A child whose attributes can no longer be read is dropped, so the result can be shorter
// than the listing. A failed query gives an empty vector. IsViewable also requires every ancestor
// to be mapped.
std::vector<XChild> XView::children(XWindow parent) {
  std::vector<XChild> out;
  Window root = 0, up = 0;
  Window* list = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, parent, &root, &up, &list, &count) == 0) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, list[i], &attributes) == 0) continue;
    out.push_back({list[i], {attributes.x, attributes.y, attributes.width, attributes.height},
                   attributes.map_state == IsViewable, owner(list[i])});
  }
  // A window with no children can come back with a null list, which must not be freed.
  if (list != nullptr) XFree(list);
  return out;
}

// Depth-first search of window and all its descendants. A pid of 0 is what owner returns when the
// creator is unknown, so it is rejected first, or every unidentified window would match.
bool XView::owns_subtree(XWindow window, pid_t pid) {
  if (pid == 0) return false;
  if (owner(window) == pid) return true;
  for (const auto& child : children(window)) {
    if (owns_subtree(child.id, pid)) return true;
  }
  return false;
}

// The first child of main, bottom to top, whose subtree holds a window of mpv_pid, even one nested
// deeper than main's direct child.
std::optional<XChild> XView::player_child(XWindow main, pid_t mpv_pid) {
  for (const auto& child : children(main)) {
    if (owns_subtree(child.id, mpv_pid)) return child;
  }
  return std::nullopt;
}

// Looks two levels below the root: frames or unframed toplevels, and the clients reparented inside
// frames. Only mapped windows count.
std::vector<XWindow> XView::toplevels_of(pid_t pid) {
  std::vector<XWindow> out;
  for (const auto& frame : children(DefaultRootWindow(display_))) {
    if (frame.pid == pid && frame.mapped) out.push_back(frame.id);
    for (const auto& inner : children(frame.id)) {
      if (inner.pid == pid && inner.mapped) out.push_back(inner.id);
    }
  }
  return out;
}

// Screen position comes from translating the window's origin to the root, unlike attributes.x and
// attributes.y, which are relative to the parent. An unreadable window gives an empty Rect.
Rect XView::client_area(XWindow window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return {};
  int x = 0, y = 0;
  Window ignored = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &ignored);
  return {x, y, attributes.width, attributes.height};
}

// An EWMH close request is sent to the root with the substructure masks, so the window manager,
// not the window, receives it and closes the window.
void XView::wm_close(XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // asked by a tool, not an application
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

// Asks X-Resource for the process that created window. The result is 0 when the query fails or no
// value carries a pid. With several values, the last positive pid wins.
pid_t XView::owner(XWindow window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = 0;
  if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      if (XResGetClientPid(&values[i]) > 0) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

// Only the listed rows are grabbed, one single-row image each, into a full-screen RGB buffer whose
// other rows stay zero. One failed grab discards the whole screenshot.
std::optional<Screenshot> XView::grab_rows(const std::vector<int>& rows) {
  XWindowAttributes root{};
  XGetWindowAttributes(display_, DefaultRootWindow(display_), &root);
  std::string rgb(static_cast<std::size_t>(root.width) * root.height * 3, '\0');
  for (int row : rows) {
    // As Screenshot::at reads a row off the screen: from the nearest edge.
    const int y = std::clamp(row, 0, root.height - 1);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, y, root.width, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    // Row y starts y*width*3 bytes in. For example, width 1280 and y 10 give offset 38400.
    auto* out = reinterpret_cast<unsigned char*>(rgb.data()) + static_cast<std::size_t>(y) * root.width * 3;
    for (int x = 0; x < root.width; ++x, out += 3) {
      const unsigned long pixel = XGetPixel(image, x, 0);
      // The shifts take red, green and blue as the third, second and lowest byte of the pixel.
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
    }
    XDestroyImage(image);
  }
  return Screenshot(root.width, root.height, std::move(rgb));
}

}  // namespace e2e
