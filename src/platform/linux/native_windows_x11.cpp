// Native window services on X11: Xlib on a connection of our own, shared by
// all threads under one mutex, and GTK on the UI thread for the shell's own
// windows (the web view), which GTK must map and unmap itself.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/native_windows.h"
#include "platform/linux/held_placements_x11.h"
#include "platform/linux/quiet_display_x11.h"
#include "platform/linux/ui_thread_gtk.h"

namespace orvanta::platform {
namespace {

// Our connection, shared by all threads under one mutex.
struct Connection {
  std::mutex mutex;
  Display* display = nullptr;
  bool opened = false;
  bool has_xres = false;
  // The player containers we made and have not yet destroyed.
  std::set<NativeWindow> containers;
};

Connection& connection() {
  static Connection instance;
  return instance;
}

// Runs `work` with the display locked; nothing when no display can be opened.
template <typename Work, typename Fallback>
auto with_display(Work work, Fallback fallback) {
  auto& conn = connection();
  std::lock_guard lock(conn.mutex);
  if (!conn.opened) {
    conn.opened = true;
    conn.display = linux_backend::open_quiet_display();
    if (conn.display != nullptr) {
      int event_base = 0;
      int error_base = 0;
      conn.has_xres = XResQueryExtension(conn.display, &event_base, &error_base) != 0;
    }
  }
  if (conn.display == nullptr) return fallback();
  return work(conn.display, conn.has_xres);
}

// How long focusing a child waits for the window manager to activate its
// main window, and how often it looks.
constexpr auto ACTIVATION_WAIT = std::chrono::seconds(1);
constexpr auto ACTIVATION_POLL = std::chrono::milliseconds(10);

// The widget of one of the shell's windows, on the UI thread.
GtkWidget* widget_of(NativeWindow window) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* gdk_window = gdk_x11_window_lookup_for_display(display, window);
  if (gdk_window == nullptr) return nullptr;
  gpointer user_data = nullptr;
  gdk_window_get_user_data(gdk_window, &user_data);
  if (user_data == nullptr || !GTK_IS_WIDGET(user_data)) return nullptr;
  return GTK_WIDGET(user_data);
}

// Among a shell window's native children, the first that is a widget's own
// window (the web view's), on the UI thread. GTK keeps input-only helper
// children of its own too; they belong to the toplevel's widget.
NativeWindow first_widget_child(NativeWindow parent) {
  GtkWidget* toplevel = widget_of(parent);
  if (toplevel == nullptr) return 0;
  GdkWindow* parent_window = gtk_widget_get_window(toplevel);
  for (GList* item = gdk_window_peek_children(parent_window); item != nullptr; item = item->next) {
    auto* child = GDK_WINDOW(item->data);
    if (!gdk_window_has_native(child)) continue;
    gpointer user_data = nullptr;
    gdk_window_get_user_data(child, &user_data);
    if (user_data == nullptr || user_data == toplevel) continue;
    return gdk_x11_window_get_xid(child);
  }
  return 0;
}

std::vector<NativeWindow> query_children(Display* display, NativeWindow parent) {
  ::Window root = 0;
  ::Window parent_of = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &parent_of, &children, &count) == 0) return {};
  // The server lists children bottom first.
  std::vector<NativeWindow> result(children, children + count);
  if (children != nullptr) XFree(children);
  std::reverse(result.begin(), result.end());
  return result;
}

std::uint32_t pid_from_xres(Display* display, NativeWindow window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return 0;
  std::uint32_t pid = 0;
  for (long i = 0; i < count && pid == 0; ++i) {
    pid_t found = XResGetClientPid(&values[i]);
    if (found > 0) pid = static_cast<std::uint32_t>(found);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::uint32_t pid_from_property(Display* display, NativeWindow window) {
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &remaining, &data) != Success) {
    return 0;
  }
  std::uint32_t pid = 0;
  if (type == XA_CARDINAL && format == 32 && items == 1) {
    pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

std::uint32_t owner_pid(Display* display, bool has_xres, NativeWindow window) {
  std::uint32_t pid = has_xres ? pid_from_xres(display, window) : 0;
  return pid != 0 ? pid : pid_from_property(display, window);
}

bool has_wm_state(Display* display, NativeWindow window) {
  Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                     &remaining, &data);
  if (data != nullptr) XFree(data);
  return type != None;
}

// The client window inside a top-level frame: the first window with WM_STATE
// below it, or the frame itself when no window manager marks its clients.
NativeWindow client_of(Display* display, NativeWindow frame) {
  if (has_wm_state(display, frame)) return frame;
  std::vector<NativeWindow> level = {frame};
  while (!level.empty()) {
    std::vector<NativeWindow> next;
    for (NativeWindow window : level) {
      for (NativeWindow child : query_children(display, window)) {
        if (has_wm_state(display, child)) return child;
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return frame;
}

void send_active_window_request(Display* display, NativeWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
}

bool is_within(Display* display, NativeWindow window, NativeWindow ancestor) {
  while (window != 0 && window != PointerRoot) {
    if (window == ancestor) return true;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (window == root) return false;
    window = parent;
  }
  return false;
}

NativeWindow parent_of(Display* display, NativeWindow window) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

// The player container that holds `window`; 0 when it is in none. Under the
// connection's lock.
NativeWindow container_of(Display* display, NativeWindow window) {
  const NativeWindow parent = parent_of(display, window);
  return connection().containers.contains(parent) ? parent : 0;
}

// Whether `geometry` in the child's parent is the parent's whole area.
bool covers_parent(Display* display, NativeWindow child, const linux_backend::HeldGeometry& geometry) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, child, &root, &parent, &children, &count) == 0) return false;
  if (children != nullptr) XFree(children);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, parent, &attributes) == 0) return false;
  return geometry == linux_backend::HeldGeometry{0, 0, static_cast<std::uint32_t>(attributes.width),
                                                 static_cast<std::uint32_t>(attributes.height)};
}

// The window the window manager calls active; nothing when it names none.
std::optional<NativeWindow> active_window(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &items, &remaining, &data) != Success) {
    return std::nullopt;
  }
  std::optional<NativeWindow> active;
  if (type == XA_WINDOW && format == 32 && items == 1) active = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return active;
}

// The window holds the input focus and, where the window manager names an
// active window, is that window.
bool is_active(Display* display, NativeWindow window) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (!is_within(display, focus, window)) return false;
  auto active = active_window(display);
  return !active || *active == window;
}

}  // namespace

std::vector<NativeWindow> child_windows(NativeWindow parent) {
  if (parent == 0) return {};
  // A container stands in for the player's window it holds.
  return with_display(
      [&](Display* display, bool) {
        std::vector<NativeWindow> result;
        for (NativeWindow child : query_children(display, parent)) {
          if (!connection().containers.contains(child)) {
            result.push_back(child);
            continue;
          }
          for (NativeWindow inside : query_children(display, child)) result.push_back(inside);
        }
        return result;
      },
      [] { return std::vector<NativeWindow>{}; });
}

NativeWindow first_child(NativeWindow parent) {
  if (parent == 0) return 0;
  auto shell_child =
      linux_backend::call<NativeWindow>([parent]() -> Result<NativeWindow> { return first_widget_child(parent); });
  if (shell_child && *shell_child != 0) return *shell_child;
  auto children = child_windows(parent);
  return children.empty() ? 0 : children.front();
}

std::uint32_t window_process_id(NativeWindow window) {
  if (window == 0) return 0;
  return with_display([&](Display* display, bool has_xres) { return owner_pid(display, has_xres, window); },
                      [] { return std::uint32_t{0}; });
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

std::vector<NativeWindow> visible_process_toplevels() {
  const std::uint32_t self = current_process_id();
  return with_display(
      [&](Display* display, bool has_xres) {
        std::vector<NativeWindow> result;
        for (NativeWindow frame : query_children(display, DefaultRootWindow(display))) {
          NativeWindow client = client_of(display, frame);
          XWindowAttributes attributes{};
          if (XGetWindowAttributes(display, client, &attributes) == 0) continue;
          if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
          if (owner_pid(display, has_xres, client) == self) result.push_back(client);
        }
        return result;
      },
      [] { return std::vector<NativeWindow>{}; });
}

Result<PhysicalSize> client_size(NativeWindow window) {
  if (window == 0) return fail("no window");
  return with_display(
      [&](Display* display, bool) -> Result<PhysicalSize> {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0) return fail("window attributes unavailable");
        return PhysicalSize{static_cast<std::uint32_t>(attributes.width),
                            static_cast<std::uint32_t>(attributes.height)};
      },
      []() -> Result<PhysicalSize> { return fail("no X display"); });
}

namespace {

// The player fills its container by itself, with its picture scaled to it:
// the container is what is placed. One over the whole main window keeps
// following the main window's size.
void place_container(NativeWindow container, NativeWindow player, const linux_backend::HeldGeometry& geometry) {
  NativeWindow main_window = 0;
  const bool follows_parent = with_display(
      [&](Display* display, bool) {
        main_window = parent_of(display, container);
        return covers_parent(display, container, geometry);
      },
      [] { return false; });
  if (!follows_parent) linux_backend::release_placement(container);
  with_display(
      [&](Display* display, bool) {
        XMoveResizeWindow(display, container, geometry.x, geometry.y, geometry.width, geometry.height);
        XMapWindow(display, player);
        XMapRaised(display, container);
        XSync(display, False);
      },
      [] {});
  if (follows_parent) linux_backend::follow_parent_size(container, main_window);
  // Out of sight once mpv's window is gone; destroyed by its holder.
  linux_backend::hide_with(container, player);
}

// X carries a window's position in 16 signed bits and its size in 16
// unsigned bits, and cuts off the rest; mpv makes its picture's buffers as
// large as its window. A placement is kept within both: a position that X
// carries, a size of at most a few screens. The rectangles of real pages,
// partly scrolled out or larger than the window, are far inside that.
constexpr std::uint32_t SCREENS_PER_SIDE = 4;

linux_backend::HeldGeometry carried_geometry(std::int32_t x, std::int32_t y, std::uint32_t width,
                                             std::uint32_t height, PhysicalSize screen) {
  const auto position = [](std::int32_t value) { return std::clamp<std::int32_t>(value, SHRT_MIN, SHRT_MAX); };
  // X has no empty windows: the smallest is one pixel.
  const auto size = [](std::uint32_t value, std::uint32_t screen_side) {
    const std::uint64_t bound = std::uint64_t{SCREENS_PER_SIDE} * std::max(screen_side, 1u);
    return std::clamp<std::uint32_t>(value, 1, static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, USHRT_MAX)));
  };
  return {position(x), position(y), size(width, screen.width), size(height, screen.height)};
}

}  // namespace

void place_on_top_and_show(NativeWindow child, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height) {
  if (child == 0) return;
  linux_backend::HeldGeometry geometry;
  const NativeWindow container = with_display(
      [&](Display* display, bool) {
        const Screen* screen = DefaultScreenOfDisplay(display);
        geometry = carried_geometry(x, y, width, height,
                                    {static_cast<std::uint32_t>(WidthOfScreen(screen)),
                                     static_cast<std::uint32_t>(HeightOfScreen(screen))});
        return container_of(display, child);
      },
      [] { return NativeWindow{0}; });
  if (container != 0) {
    place_container(container, child, geometry);
    return;
  }
  // mpv stretches its window over the parent whenever the parent changes:
  // right for a placement over the whole client area, which follows the
  // parent; any other placement is held against it.
  const bool follows_parent =
      with_display([&](Display* display, bool) { return covers_parent(display, child, geometry); }, [] { return false; });
  follows_parent ? linux_backend::release_placement(child) : linux_backend::hold_placement(child, geometry);
  with_display(
      [&](Display* display, bool) {
        XMoveResizeWindow(display, child, geometry.x, geometry.y, geometry.width, geometry.height);
        XMapRaised(display, child);
        XSync(display, False);
      },
      [] {});
}

void show_window(NativeWindow window, bool visible) {
  if (window == 0) return;
  // The shell's own widgets are shown and hidden by GTK, which would
  // otherwise map them again behind our back.
  auto by_shell = linux_backend::call<bool>([window, visible]() -> Result<bool> {
    GtkWidget* widget = widget_of(window);
    if (widget == nullptr || gtk_widget_get_window(widget) == nullptr ||
        gdk_x11_window_get_xid(gtk_widget_get_window(widget)) != window) {
      return false;
    }
    visible ? gtk_widget_show(widget) : gtk_widget_hide(widget);
    gdk_display_flush(gtk_widget_get_display(widget));
    return true;
  });
  if (by_shell && *by_shell) return;
  with_display(
      [&](Display* display, bool) {
        const NativeWindow container = container_of(display, window);
        visible ? XMapWindow(display, window) : XUnmapWindow(display, window);
        if (container != 0) visible ? XMapRaised(display, container) : XUnmapWindow(display, container);
        XSync(display, False);
      },
      [] {});
}

void focus_child_window(NativeWindow parent, NativeWindow child) {
  if (parent != 0) {
    bool active = with_display(
        [&](Display* display, bool) {
          const bool already = is_active(display, parent);
          if (!already) send_active_window_request(display, parent);
          XRaiseWindow(display, parent);
          XSync(display, False);
          return already;
        },
        [] { return true; });
    // The window manager's activation moves the focus to the main window
    // itself: the child's focus must come after it.
    const auto deadline = std::chrono::steady_clock::now() + ACTIVATION_WAIT;
    while (!active && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(ACTIVATION_POLL);
      active = with_display([&](Display* display, bool) { return is_active(display, parent); }, [] { return true; });
    }
  }
  // mpv's embedded window selects no key events of its own: with the focus
  // on it, every key would be lost. The main window keeps the focus, and
  // its keys go on to mpv through the input forwarding.
  const NativeWindow focus = parent != 0 ? parent : child;
  if (focus == 0) return;
  with_display(
      [&](Display* display, bool) {
        XSetInputFocus(display, focus, RevertToParent, CurrentTime);
        XSync(display, False);
      },
      [] {});
}

PlayerParent player_parent_window(NativeWindow main_window) {
  if (main_window == 0) return PlayerParent(0);
  const NativeWindow container = with_display(
      [&](Display* display, bool) -> NativeWindow {
        XWindowAttributes main_attributes{};
        if (XGetWindowAttributes(display, main_window, &main_attributes) == 0) return 0;
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        const NativeWindow made =
            XCreateWindow(display, main_window, 0, 0, static_cast<unsigned>(std::max(main_attributes.width, 1)),
                          static_cast<unsigned>(std::max(main_attributes.height, 1)), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel, &attributes);
        XSync(display, False);
        if (made != 0) connection().containers.insert(made);
        return made;
      },
      [] { return NativeWindow{0}; });
  return PlayerParent(container != 0 ? container : main_window);
}

// Only a container of our own goes; a main window given out in its place
// stays.
PlayerParent::~PlayerParent() {
  if (window_ == 0) return;
  const bool ours =
      with_display([&](Display*, bool) { return connection().containers.erase(window_) != 0; }, [] { return false; });
  if (!ours) return;
  linux_backend::release_placement(window_);
  with_display(
      [&](Display* display, bool) {
        XDestroyWindow(display, window_);
        XSync(display, False);
      },
      [] {});
}

FullWindowPreparation prepare_parent_for_full_window_player(NativeWindow parent) {
  if (parent == 0) return {};
  with_display(
      [&](Display* display, bool) {
        XSetWindowBackground(display, parent, BlackPixel(display, DefaultScreen(display)));
        XClearWindow(display, parent);
        XSync(display, False);
      },
      [] {});
  // X windows always clip their children.
  return {};
}

}  // namespace orvanta::platform
