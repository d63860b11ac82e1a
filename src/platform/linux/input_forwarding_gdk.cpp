// The main window's input hook on X11. mpv's window covers the client area
// and takes the pointer itself, so the back corner gets an input-only window
// of its own above it, whose button events go through the procedure. Key
// events of the main window that the page cannot take go through it too;
// forwarded ones are sent on to the target window. Positions are physical
// pixels, as on Windows, whatever GDK's scale.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <cmath>
#include <initializer_list>
#include <vector>
#include <optional>

#include "platform/input_forwarding.h"
#include "platform/linux/glib_ptr.h"

namespace orvanta::platform {
namespace {

// Windows numbers of the messages the X events stand for.
constexpr std::uint32_t MOUSE_MOVE = 0x0200;
constexpr std::uint32_t MOUSE_WHEEL = 0x020A;
constexpr std::uint32_t KEY_DOWN = 0x0100;
constexpr std::uint32_t KEY_UP = 0x0101;
constexpr std::uint32_t SYS_KEY_DOWN = 0x0104;
constexpr std::uint32_t SYS_KEY_UP = 0x0105;

struct ButtonMessages {
  std::uint32_t down;
  std::uint32_t up;
  std::uint32_t double_click;
};

// Buttons 1, 2 and 3: left, middle, right.
constexpr ButtonMessages BUTTON_MESSAGES[] = {
    {0x0201, 0x0202, 0x0203},
    {0x0207, 0x0208, 0x0209},
    {0x0204, 0x0205, 0x0206},
};

struct Hook {
  linux_backend::GObjectPtr<GtkWidget> toplevel;
  GdkWindow* corner = nullptr;
  InputProcedure procedure = nullptr;
  std::vector<gulong> handlers;
};

// GDK's logical units to physical pixels.
int physical(double logical, int scale) { return static_cast<int>(std::floor(logical * scale)); }

std::intptr_t pack_point(const GdkEvent* event) {
  double x = 0;
  double y = 0;
  gdk_event_get_coords(event, &x, &y);
  const int scale = gdk_window_get_scale_factor(event->any.window);
  // As Windows packs client coordinates: two 16-bit words, y high.
  const auto low = static_cast<std::uint16_t>(physical(x, scale));
  const auto high = static_cast<std::uint16_t>(physical(y, scale));
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(high) << 16) | low);
}

std::optional<std::uint32_t> button_message(const GdkEventButton& event) {
  if (event.button < 1 || event.button > 3) return std::nullopt;
  const ButtonMessages& messages = BUTTON_MESSAGES[event.button - 1];
  switch (event.type) {
    case GDK_BUTTON_PRESS:
      return messages.down;
    case GDK_2BUTTON_PRESS:
      return messages.double_click;
    case GDK_BUTTON_RELEASE:
      return messages.up;
    default:
      return std::nullopt;  // a triple click has no message of its own
  }
}

void send_to(GdkDisplay* display, NativeWindow target, XEvent event) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  event.xany.window = target;
  event.xany.send_event = True;
  gdk_x11_display_error_trap_push(display);
  // An empty event mask delivers the event to the window's creator: mpv.
  XSendEvent(xdisplay, target, False, NoEventMask, &event);
  XFlush(xdisplay);
  gdk_x11_display_error_trap_pop_ignored(display);
}

XEvent pointer_event(const GdkEvent* event, int type, unsigned button) {
  double x = 0;
  double y = 0;
  double x_root = 0;
  double y_root = 0;
  gdk_event_get_coords(event, &x, &y);
  gdk_event_get_root_coords(event, &x_root, &y_root);
  const int scale = gdk_window_get_scale_factor(event->any.window);
  GdkModifierType state{};
  gdk_event_get_state(event, &state);
  XEvent native{};
  native.xbutton.type = type;
  native.xbutton.root = gdk_x11_get_default_root_xwindow();
  native.xbutton.time = gdk_event_get_time(event);
  native.xbutton.x = physical(x, scale);
  native.xbutton.y = physical(y, scale);
  native.xbutton.x_root = physical(x_root, scale);
  native.xbutton.y_root = physical(y_root, scale);
  native.xbutton.state = state;
  native.xbutton.button = button;
  native.xbutton.same_screen = True;
  return native;
}

// Runs the procedure; true when the event is consumed. A forwarded message
// goes to the target as the X events that stand for it.
bool dispatch(Hook& hook, const GdkEvent* event, std::uint32_t message, std::intptr_t lparam,
              std::initializer_list<XEvent> natives) {
  const InputVerdict verdict = hook.procedure(message, 0, lparam);
  if (verdict.action == InputAction::ForwardAndPassOn && verdict.target != 0) {
    for (const XEvent& native : natives) send_to(gdk_window_get_display(event->any.window), verdict.target, native);
  }
  return verdict.action == InputAction::Consume;
}

// The same for a pointer event, whose message carries its position.
void dispatch_pointer(Hook& hook, const GdkEvent* event, std::uint32_t message, std::initializer_list<XEvent> natives) {
  dispatch(hook, event, message, pack_point(event), natives);
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& hook = *static_cast<Hook*>(data);
  if (event->window != hook.corner) return FALSE;
  auto message = button_message(*event);
  // The corner window stands over mpv's window: nothing below it sees the
  // click unless it is forwarded.
  if (!message) return TRUE;
  const int type = event->type == GDK_BUTTON_RELEASE ? ButtonRelease : ButtonPress;
  const auto* any = reinterpret_cast<GdkEvent*>(event);
  dispatch_pointer(hook, any, *message, {pointer_event(any, type, event->button)});
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto& hook = *static_cast<Hook*>(data);
  if (event->window != hook.corner) return FALSE;
  const auto* any = reinterpret_cast<GdkEvent*>(event);
  auto native = pointer_event(any, MotionNotify, 0);
  native.xmotion.is_hint = NotifyNormal;
  dispatch_pointer(hook, any, MOUSE_MOVE, {native});
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto& hook = *static_cast<Hook*>(data);
  if (event->window != hook.corner) return FALSE;
  unsigned button = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      button = 4;
      break;
    case GDK_SCROLL_DOWN:
      button = 5;
      break;
    default:
      return TRUE;
  }
  // A wheel step is a press and a release of its button on X.
  const auto* any = reinterpret_cast<GdkEvent*>(event);
  dispatch_pointer(hook, any, MOUSE_WHEEL, {pointer_event(any, ButtonPress, button), pointer_event(any, ButtonRelease, button)});
  return TRUE;
}

// While the web view is shown and holds the window's focus, keys belong to
// the page: on Windows they reach the web view's own window and never the
// main window's procedure.
bool page_takes_keys(GtkWidget* toplevel) {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel));
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
  if (view == nullptr || focus == nullptr || !gtk_widget_get_mapped(view)) return false;
  return focus == view || gtk_widget_is_ancestor(focus, view);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& hook = *static_cast<Hook*>(data);
  if (page_takes_keys(hook.toplevel.get())) return FALSE;
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  const bool press = event->type == GDK_KEY_PRESS;
  const std::uint32_t message = press ? (alt ? SYS_KEY_DOWN : KEY_DOWN) : (alt ? SYS_KEY_UP : KEY_UP);
  XEvent native{};
  native.xkey.type = press ? KeyPress : KeyRelease;
  native.xkey.root = gdk_x11_get_default_root_xwindow();
  native.xkey.time = event->time;
  native.xkey.state = event->state;
  native.xkey.keycode = event->hardware_keycode;
  native.xkey.same_screen = True;
  return dispatch(hook, reinterpret_cast<GdkEvent*>(event), message, 0, {native}) ? TRUE : FALSE;
}

GtkWidget* toplevel_widget(NativeWindow parent) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* window = gdk_x11_window_lookup_for_display(display, parent);
  if (window == nullptr) return nullptr;
  gpointer user_data = nullptr;
  gdk_window_get_user_data(window, &user_data);
  if (user_data == nullptr || !GTK_IS_WINDOW(user_data)) return nullptr;
  return GTK_WIDGET(user_data);
}

}  // namespace

InputHook install_input_hook(NativeWindow parent, InputProcedure procedure, std::uint32_t corner_size) {
  GtkWidget* toplevel = toplevel_widget(parent);
  if (toplevel == nullptr || procedure == nullptr) return 0;
  GdkWindow* parent_window = gtk_widget_get_window(toplevel);
  // GDK sizes windows in logical units, which may be several pixels each.
  const int scale = gdk_window_get_scale_factor(parent_window);
  const int logical_size = (static_cast<int>(corner_size) + scale - 1) / scale;

  GdkWindowAttr attributes{};
  attributes.x = 0;
  attributes.y = 0;
  attributes.width = logical_size;
  attributes.height = logical_size;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                          GDK_SCROLL_MASK;
  GdkWindow* corner = gdk_window_new(parent_window, &attributes, GDK_WA_X | GDK_WA_Y);
  gdk_window_set_user_data(corner, toplevel);
  gdk_window_ensure_native(corner);
  // The corner is counted in physical pixels: its window is made exactly
  // that size, which GDK leaves alone.
  XResizeWindow(gdk_x11_display_get_xdisplay(gdk_window_get_display(corner)), gdk_x11_window_get_xid(corner),
                corner_size, corner_size);
  gdk_window_show(corner);  // mapped and raised above mpv's window

  auto* hook = new Hook{linux_backend::GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(toplevel))), corner, procedure, {}};
  hook->handlers = {
      g_signal_connect(toplevel, "button-press-event", G_CALLBACK(on_button), hook),
      g_signal_connect(toplevel, "button-release-event", G_CALLBACK(on_button), hook),
      g_signal_connect(toplevel, "motion-notify-event", G_CALLBACK(on_motion), hook),
      g_signal_connect(toplevel, "scroll-event", G_CALLBACK(on_scroll), hook),
      g_signal_connect(toplevel, "key-press-event", G_CALLBACK(on_key), hook),
      g_signal_connect(toplevel, "key-release-event", G_CALLBACK(on_key), hook),
  };
  return reinterpret_cast<InputHook>(hook);
}

void retarget_input_hook(InputHook installed, NativeWindow) {
  auto* hook = reinterpret_cast<Hook*>(installed);
  if (hook == nullptr || gdk_window_is_destroyed(hook->corner)) return;
  gdk_window_raise(hook->corner);
}

void remove_input_hook(NativeWindow, InputHook installed) {
  auto* hook = reinterpret_cast<Hook*>(installed);
  if (hook == nullptr) return;
  for (gulong handler : hook->handlers) g_signal_handler_disconnect(hook->toplevel.get(), handler);
  if (!gdk_window_is_destroyed(hook->corner)) gdk_window_set_user_data(hook->corner, nullptr);
  gdk_window_destroy(hook->corner);  // also drops the reference that creating it gave us
  delete hook;
}

}  // namespace orvanta::platform
