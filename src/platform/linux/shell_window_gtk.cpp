// The shell's windows on GTK: a toplevel holding one web view, whose window
// is a native X child. Queries and changes from other threads are carried
// out on the UI thread while the caller waits.

#include "platform/linux/shell_window_gtk.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/ui_thread_gtk.h"

namespace orvanta::platform::linux_backend {
namespace {

// A change is polled for at most 1000 ms, every 10 ms: about 100 checks.
constexpr auto SETTLE_LIMIT = std::chrono::milliseconds(1000);
constexpr auto SETTLE_POLL = std::chrono::milliseconds(10);

// Turns the monostate result of a UI-thread call into Result<void> and keeps the error text.
Result<void> discard_value(const Result<std::monostate>& result) {
  if (!result) return fail(result.error());
  return {};
}

// Borrows the GTK window and web view rather than owning them. Every query and change goes through
// with_window, with_webview or with_gdk, which run the work through call<T> and check that the
// widget still exists.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* webview)
      : label_(std::move(label)), window_(window), webview_(webview) {
    // GLib sets window_ and webview_ to nullptr when the objects are finalized, so the null checks
    // below see a destroyed widget instead of a dangling pointer.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(webview_), reinterpret_cast<gpointer*>(&webview_));
  }

  std::string label() const override { return label_; }

  // The script's result is never awaited. Off the UI thread the script is only posted, so success
  // means it was queued. The posted lambda checks webview_ again because the view may be gone by
  // the time it runs.
  Result<void> eval(const std::string& script) override {
    if (ui_closed()) return fail("the window shell has closed");
    auto run = [this, script] {
      if (webview_ == nullptr) return;
      webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    };
    if (on_ui_thread()) {
      if (webview_ == nullptr) return fail("the web view is gone");
      run();
    } else if (!post(run)) {
      return fail("the window shell has closed");
    }
    return {};
  }

  Result<std::string> current_url() override {
    // A view that has no URI yet reads as an empty string.
    return with_webview<std::string>([](WebKitWebView* view) -> Result<std::string> {
      const char* uri = webkit_web_view_get_uri(view);
      return std::string(uri ? uri : "");
    });
  }

  Result<std::vector<Cookie>> cookies_for_url(const std::string& url) override {
    using Cookies = std::vector<Cookie>;
    // The GLib callback takes only a raw gpointer, so `done` is moved to the heap. The callback's
    // unique_ptr frees it on every path, including the error path.
    return call_async<Cookies>([this, url](std::function<void(Result<Cookies>)> done) {
      if (webview_ == nullptr) return done(fail("the web view is gone"));
      auto* manager = webkit_website_data_manager_get_cookie_manager(
          webkit_web_view_get_website_data_manager(webview_));
      auto* pending = new std::function<void(Result<Cookies>)>(std::move(done));
      webkit_cookie_manager_get_cookies(
          manager, url.c_str(), nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<Cookies>)>> done(
                static_cast<std::function<void(Result<Cookies>)>*>(data));
            GError* raw_error = nullptr;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw_error);
            // GErrorPtr takes ownership of the error, so it is freed after its message is passed
            // on.
            if (GErrorPtr error(raw_error); error) return (*done)(fail(error->message));
            Cookies cookies;
            for (GList* item = list; item != nullptr; item = item->next) {
              auto* cookie = static_cast<SoupCookie*>(item->data);
              cookies.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
            }
            // Names and values have already been copied into std::string, so the list and its
            // cookies can be freed here.
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*done)(std::move(cookies));
          },
          pending);
    });
  }

  Result<double> scale_factor() override {
    // GTK's scale factor is an integer; it is returned as a double.
    return with_window<double>([](GtkWindow* w) -> Result<double> {
      return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    });
  }
  // These three read the GDK window state, so they fail before the window is realized.
  Result<bool> is_fullscreen() override { return state_flag(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<bool> is_maximized() override { return state_flag(GDK_WINDOW_STATE_MAXIMIZED); }
  Result<bool> is_minimized() override { return state_flag(GDK_WINDOW_STATE_ICONIFIED); }
  Result<bool> is_decorated() override {
    return with_window<bool>([](GtkWindow* w) -> Result<bool> { return gtk_window_get_decorated(w) != FALSE; });
  }
  Result<bool> is_focused() override {
    return with_window<bool>([](GtkWindow* w) -> Result<bool> { return gtk_window_is_active(w) != FALSE; });
  }
  Result<bool> is_resizable() override {
    return with_window<bool>([](GtkWindow* w) -> Result<bool> { return gtk_window_get_resizable(w) != FALSE; });
  }
  Result<bool> is_visible() override {
    return with_window<bool>([](GtkWindow* w) -> Result<bool> { return gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE; });
  }
  Result<std::string> title() override {
    return with_window<std::string>([](GtkWindow* w) -> Result<std::string> {
      const char* title = gtk_window_get_title(w);
      return std::string(title ? title : "");
    });
  }

  Result<PhysicalPosition> inner_position() override {
    // GDK works in logical pixels, and these methods multiply by the widget's scale. For example,
    // an origin of (100, 50) at scale 2 becomes (200, 100).
    return with_gdk<PhysicalPosition>([](GdkWindow* g, int scale) -> Result<PhysicalPosition> {
      int x = 0, y = 0;
      gdk_window_get_origin(g, &x, &y);
      return PhysicalPosition{x * scale, y * scale};
    });
  }
  Result<PhysicalPosition> outer_position() override {
    // Frame extents include the window manager's decoration, so this is the top-left corner of the
    // frame, not of the client area.
    return with_gdk<PhysicalPosition>([](GdkWindow* g, int scale) -> Result<PhysicalPosition> {
      GdkRectangle frame;
      gdk_window_get_frame_extents(g, &frame);
      return PhysicalPosition{frame.x * scale, frame.y * scale};
    });
  }
  Result<PhysicalSize> inner_size() override {
    return with_gdk<PhysicalSize>([](GdkWindow* g, int scale) -> Result<PhysicalSize> {
      return PhysicalSize{static_cast<std::uint32_t>(gdk_window_get_width(g) * scale),
                          static_cast<std::uint32_t>(gdk_window_get_height(g) * scale)};
    });
  }
  Result<PhysicalSize> outer_size() override {
    // Each read also records the frame's thickness, which set_size later subtracts.
    return with_gdk<PhysicalSize>([this](GdkWindow* g, int scale) -> Result<PhysicalSize> {
      GdkRectangle frame;
      gdk_window_get_frame_extents(g, &frame);
      remember_frame(g, frame);
      return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                          static_cast<std::uint32_t>(frame.height * scale)};
    });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    // The monitor's own scale is used here, and it may differ from the window's. There is no
    // result when GDK finds no monitor, and the model is empty when unknown.
    return with_gdk<std::optional<Monitor>>([](GdkWindow* g, int) -> Result<std::optional<Monitor>> {
      GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(g), g);
      if (monitor == nullptr) return std::optional<Monitor>{};
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      return std::optional<Monitor>(Monitor{model ? model : "",
                                            {area.x * scale, area.y * scale},
                                            {static_cast<std::uint32_t>(area.width * scale),
                                             static_cast<std::uint32_t>(area.height * scale)},
                                            static_cast<double>(scale)});
    });
  }

  Result<void> set_decorations(bool decorated) override {
    return change([decorated](GtkWindow* w) { gtk_window_set_decorated(w, decorated); });
  }
  Result<void> set_position(PhysicalPosition position) override {
    // Logical coordinates come from integer division, so 301 at scale 2 becomes 150. The wait ends
    // once outer_position reads the target. A failed read counts as arrived, through
    // value_or(position).
    return settled(change([position](GtkWindow* w) {
                     int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
                     gtk_window_move(w, position.x / scale, position.y / scale);
                   }),
                   [this, position] { return outer_position().value_or(position) == position; });
  }
  // The outer size, frame included, as outer_size() reads it: so a saved size
  // comes back as it was. While the window manager re-frames a window its
  // extents are in flux, so the frame last seen on a settled window counts.
  Result<void> set_size(PhysicalSize size) override {
    // The size is turned into logical client pixels, minus the frame remembered last if the window
    // is decorated. Example: 1000x800 at scale 1 with a remembered frame of 0x37 gives 1000x763.
    // Each side is at least 1.
    return settled(change([this, size](GtkWindow* w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      bool framed = gtk_window_get_decorated(w) != FALSE;
      gtk_window_resize(w, std::max<int>(1, static_cast<int>(size.width) / scale - (framed ? frame_width_ : 0)),
                        std::max<int>(1, static_cast<int>(size.height) / scale - (framed ? frame_height_ : 0)));
    }), [this, size] { return outer_size().value_or(size) == size; });
  }
  Result<void> maximize() override {
    // A failed read ends the wait: value_or(true) here, and value_or(false) in unmaximize.
    return settled(change(gtk_window_maximize), [this] { return is_maximized().value_or(true); });
  }
  Result<void> unmaximize() override {
    return settled(change(gtk_window_unmaximize), [this] { return !is_maximized().value_or(false); });
  }
  // Unminimizing, focusing and showing do not wait for the window manager.
  Result<void> unminimize() override { return change(gtk_window_deiconify); }
  Result<void> set_fullscreen(bool fullscreen) override {
    return settled(
        change([fullscreen](GtkWindow* w) { fullscreen ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); }),
        [this, fullscreen] { return is_fullscreen().value_or(fullscreen) == fullscreen; });
  }

  Result<void> set_focus() override { return change(gtk_window_present); }
  Result<void> show() override {
    return change([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  Result<void> set_webview_visible(bool visible) override {
    // Only the web view widget is shown or hidden; the toplevel stays as it is.
    return discard_value(with_webview<std::monostate>([visible](WebKitWebView* view) -> Result<std::monostate> {
      visible ? gtk_widget_show(GTK_WIDGET(view)) : gtk_widget_hide(GTK_WIDGET(view));
      return std::monostate{};
    }));
  }

  Result<NativeWindow> native_handle() override {
    // The X id of the toplevel's GdkWindow. It fails until the window is realized.
    return with_gdk<NativeWindow>([](GdkWindow* g, int) -> Result<NativeWindow> {
      return static_cast<NativeWindow>(gdk_x11_window_get_xid(g));
    });
  }
  Result<NativeWindow> webview_native_handle() override {
    // This needs the view's own native GdkWindow, which show_and_load creates. Before that, or
    // without it, the call fails.
    return with_webview<NativeWindow>([](WebKitWebView* view) -> Result<NativeWindow> {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(view));
      if (g == nullptr || !gdk_window_has_native(g)) return fail("the web view has no native window");
      return static_cast<NativeWindow>(gdk_x11_window_get_xid(g));
    });
  }

  // Reads the pointer without going to the UI thread; webview_of requires the UI thread.
  WebKitWebView* webview() const { return webview_; }

 private:
  template <typename T>
  Result<T> with_window(std::function<Result<T>(GtkWindow*)> work) {
    // The null check runs inside the UI-thread work, where widgets are destroyed, so the widget
    // cannot vanish between the check and the use.
    return call<T>([this, work = std::move(work)]() -> Result<T> {
      if (window_ == nullptr) return fail("the window is gone");
      return work(window_);
    });
  }
  template <typename T>
  Result<T> with_webview(std::function<Result<T>(WebKitWebView*)> work) {
    return call<T>([this, work = std::move(work)]() -> Result<T> {
      if (webview_ == nullptr) return fail("the web view is gone");
      return work(webview_);
    });
  }
  template <typename T>
  Result<T> with_gdk(std::function<Result<T>(GdkWindow*, int)> work) {
    // Builds on with_window, adding the realized GdkWindow and the widget's integer scale factor.
    return with_window<T>([work = std::move(work)](GtkWindow* w) -> Result<T> {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
      if (g == nullptr) return fail("the window is not realized");
      return work(g, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    });
  }
  Result<bool> state_flag(GdkWindowState flag) {
    // Tests one bit of the GDK state, such as FULLSCREEN.
    return with_gdk<bool>([flag](GdkWindow* g, int) -> Result<bool> { return (gdk_window_get_state(g) & flag) != 0; });
  }
  // The window manager carries out a change later. A caller on a worker
  // waits a little until it has, so that what it reads next, or what a later
  // caller saves, is the new state; a change the manager refuses or adjusts
  // costs the caller that wait once.
  static Result<void> settled(Result<void> changed, const std::function<bool()>& done) {
    // A failed change has nothing to wait for. On the UI thread, sleeping would stall the main
    // loop that carries out the change, so the wait is skipped there.
    if (!changed || on_ui_thread()) return changed;
    const auto deadline = std::chrono::steady_clock::now() + SETTLE_LIMIT;
    // The wait ends when the shell closes, when the new state reads back, or at the deadline. The
    // result is the change's own result, whether or not the state settled.
    while (!ui_closed() && !done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(SETTLE_POLL);
    }
    return changed;
  }
  Result<void> change(std::function<void(GtkWindow*)> work) {
    // Wraps a void action so it can go through with_window's Result path.
    return discard_value(with_window<std::monostate>([work = std::move(work)](GtkWindow* w) -> Result<std::monostate> {
      work(w);
      return std::monostate{};
    }));
  }

  // The window manager's frame around the client area, taken from a settled,
  // framed window only (UI thread).
  void remember_frame(GdkWindow* g, const GdkRectangle& frame) {
    // Fullscreen, maximized and iconified windows have frames that differ from the normal one, so
    // they are not sampled.
    constexpr int unsettled = GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED;
    if ((gdk_window_get_state(g) & unsettled) != 0 || window_ == nullptr || !gtk_window_get_decorated(window_)) return;
    int width = frame.width - gdk_window_get_width(g);
    int height = frame.height - gdk_window_get_height(g);
    // A frame that reads zero on both sides leaves the earlier values in place. Example: extents
    // of 1000x837 around a client area of 1000x800 store 0 and 37.
    if (width > 0 || height > 0) {
      frame_width_ = width;
      frame_height_ = height;
    }
  }

  std::string label_;
  // In logical pixels; both stay 0 until a settled, framed window has been measured, and set_size
  // then subtracts nothing.
  int frame_width_ = 0;
  int frame_height_ = 0;
  GtkWindow* window_;       // cleared by GTK when destroyed
  WebKitWebView* webview_;  // likewise
};

}  // namespace

// The UI thread is handed to serve_ui_from before the window exists. The window borrows the given
// widgets and takes no reference to them.
WindowPtr shell_window(std::string label, GtkWindow* window, WebKitWebView* webview, std::thread::id ui_thread) {
  serve_ui_from(ui_thread);
  return std::make_shared<GtkShellWindow>(std::move(label), window, webview);
}

WebKitWebView* webview_of(const Window& window) {
  // Any other kind of Window yields nullptr.
  const auto* shell_window = dynamic_cast<const GtkShellWindow*>(&window);
  return shell_window != nullptr ? shell_window->webview() : nullptr;
}

namespace {

void set_icon(GtkWindow* window, const config::Icon& icon) {
  // Needs exactly width*height*4 RGBA bytes and a nonzero width; for example, 32x32 needs 4096
  // bytes. Otherwise the window keeps its default icon.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
  // Eight bits per channel with alpha, and a row stride of width*4. The pixbuf reads icon.rgba in
  // place, with no destroy function.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                        static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

ShellWindowWidgets create_shell_window(const config::WindowDescription& description, WebKitWebContext* context,
                                       WebKitUserContentManager* content, const config::Icon& icon) {
  // The web context and content manager are construct-only properties in WebKit, so they are
  // passed to g_object_new.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, description.devtools);
  webkit_settings_set_enable_javascript(settings, description.javascript);
  // Development builds show the page's console on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, ORVANTA_DEV_BUILD != 0);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, description.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(description.width), static_cast<int>(description.height));
  // Only the minimum size is set; GDK_HINT_MIN_SIZE makes GTK ignore the other fields.
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(description.min_width);
  hints.min_height = static_cast<int>(description.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, description.resizable);
  gtk_window_set_decorated(window, description.decorations);
  if (description.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The handle is made over the same widgets returned beside it.
  return {std::make_shared<GtkShellWindow>(description.label, window, view), window, view};
}

void show_and_load(const ShellWindowWidgets& widgets, const std::string& url) {
  // show_all realizes the widgets first, so the view has a GdkWindow that can be made native.
  gtk_widget_show_all(GTK_WIDGET(widgets.window));
  // The web view gets a real X child window, as on Windows.
  if (GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(widgets.webview))) {
    gdk_window_ensure_native(view_window);
  }
  // Loading starts only after the view is shown and native.
  webkit_web_view_load_uri(widgets.webview, url.c_str());
}

}  // namespace orvanta::platform::linux_backend
