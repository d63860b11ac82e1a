// The window shell on Linux: GTK 3 and WebKitGTK on X11.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "config/app_context.h"
#include "log.h"
#include "platform/linux/shell_window.h"
#include "platform/linux/single_instance.h"
#include "platform/paths.h"
#include "platform/shell_commands.h"
#include "platform/window_shell.h"

namespace orvanta::platform {
namespace {

const std::string TARGET = "orvanta_desktop::platform::shell";
constexpr const char* ASSET_SCHEME = "orvanta-app";
constexpr const char* IPC_HANDLER = "orvantaIpc";
constexpr std::size_t MAX_CALL_BYTES = 16 * 1024 * 1024;
constexpr unsigned SETUP_WAIT_SECONDS = 5;
constexpr auto SETTLE_LIMIT = std::chrono::milliseconds(1000);
constexpr auto SETTLE_POLL = std::chrono::milliseconds(10);

// The page's one entry point to the command channel. Answers arrive as
// {"ok":bool,"value":json}; errors keep their JSON value (a string, or an
// object for the resolve commands).
constexpr const char* IPC_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.orvantaIpc;
  const post = handler.postMessage.bind(handler);
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  };
  Object.defineProperty(window, '__ORVANTA_IPC__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

std::vector<std::string> read_process_args() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(file, arg, '\0')) args.push_back(arg);
  return args;
}

Result<void> discard_value(const Result<std::monostate>& result) {
  if (!result) return fail(result.error());
  return {};
}

// Runs closures on the GTK main context.
void post_to_ui(std::function<void()> closure) {
  auto* boxed = new std::function<void()>(std::move(closure));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::atomic<std::thread::id> ui_thread_id;
std::atomic<bool> ui_closed = false;

bool on_ui() { return std::this_thread::get_id() == ui_thread_id.load(); }

// Carries out `work` on the UI thread and waits for the value it hands to its
// `done` callback. On the UI thread itself it runs inline.
template <typename T>
Result<T> ui_call_async(std::function<void(std::function<void(Result<T>)>)> work) {
  if (ui_closed) return fail("the window shell has closed");
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  auto done = [promise](Result<T> value) mutable {
    if (promise) {
      promise->set_value(std::move(value));
      promise.reset();
    }
  };
  if (on_ui()) {
    work(done);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return fail("asynchronous window operation cannot be awaited on the UI thread");
    }
    return future.get();
  }
  post_to_ui([work = std::move(work), done]() mutable { work(done); });
  // The main loop may end before the closure runs; do not wait forever then.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (ui_closed) return fail("the window shell has closed");
  }
  return future.get();
}

template <typename T>
Result<T> ui_call(std::function<Result<T>()> work) {
  return ui_call_async<T>([work = std::move(work)](std::function<void(Result<T>)> done) { done(work()); });
}

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* webview)
      : label_(std::move(label)), window_(window), webview_(webview) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(webview_), reinterpret_cast<gpointer*>(&webview_));
  }

  std::string label() const override { return label_; }

  Result<void> eval(const std::string& script) override {
    if (ui_closed) return fail("the window shell has closed");
    auto run = [this, script] {
      if (webview_ == nullptr) return;
      webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    };
    if (on_ui()) {
      if (webview_ == nullptr) return fail("the web view is gone");
      run();
    } else {
      post_to_ui(run);
    }
    return {};
  }

  Result<std::string> current_url() override {
    return with_webview<std::string>([](WebKitWebView* view) -> Result<std::string> {
      const char* uri = webkit_web_view_get_uri(view);
      return std::string(uri ? uri : "");
    });
  }

  Result<std::vector<Cookie>> cookies_for_url(const std::string& url) override {
    using Cookies = std::vector<Cookie>;
    return ui_call_async<Cookies>([this, url](std::function<void(Result<Cookies>)> done) {
      if (webview_ == nullptr) return done(fail("the web view is gone"));
      auto* manager = webkit_website_data_manager_get_cookie_manager(
          webkit_web_view_get_website_data_manager(webview_));
      auto* pending = new std::function<void(Result<Cookies>)>(std::move(done));
      webkit_cookie_manager_get_cookies(
          manager, url.c_str(), nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<Cookies>)>> done(
                static_cast<std::function<void(Result<Cookies>)>*>(data));
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error != nullptr) {
              std::string message = error->message;
              g_error_free(error);
              return (*done)(fail(message));
            }
            Cookies cookies;
            for (GList* item = list; item != nullptr; item = item->next) {
              auto* cookie = static_cast<SoupCookie*>(item->data);
              cookies.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*done)(std::move(cookies));
          },
          pending);
    });
  }

  Result<double> scale_factor() override {
    return with_window<double>([](GtkWindow* w) -> Result<double> {
      return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    });
  }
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
    return with_gdk<PhysicalPosition>([](GdkWindow* g, int scale) -> Result<PhysicalPosition> {
      int x = 0, y = 0;
      gdk_window_get_origin(g, &x, &y);
      return PhysicalPosition{x * scale, y * scale};
    });
  }
  Result<PhysicalPosition> outer_position() override {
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
    return with_gdk<PhysicalSize>([this](GdkWindow* g, int scale) -> Result<PhysicalSize> {
      GdkRectangle frame;
      gdk_window_get_frame_extents(g, &frame);
      remember_frame(g, frame);
      return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                          static_cast<std::uint32_t>(frame.height * scale)};
    });
  }
  Result<std::optional<Monitor>> current_monitor() override {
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
    return settled(change([this, size](GtkWindow* w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      bool framed = gtk_window_get_decorated(w) != FALSE;
      gtk_window_resize(w, std::max<int>(1, static_cast<int>(size.width) / scale - (framed ? frame_width_ : 0)),
                        std::max<int>(1, static_cast<int>(size.height) / scale - (framed ? frame_height_ : 0)));
    }), [this, size] { return outer_size().value_or(size) == size; });
  }
  Result<void> maximize() override {
    return settled(change(gtk_window_maximize), [this] { return is_maximized().value_or(true); });
  }
  Result<void> unmaximize() override {
    return settled(change(gtk_window_unmaximize), [this] { return !is_maximized().value_or(false); });
  }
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
    return discard_value(with_webview<std::monostate>([visible](WebKitWebView* view) -> Result<std::monostate> {
      visible ? gtk_widget_show(GTK_WIDGET(view)) : gtk_widget_hide(GTK_WIDGET(view));
      return std::monostate{};
    }));
  }

  Result<NativeWindow> native_handle() override {
    return with_gdk<NativeWindow>([](GdkWindow* g, int) -> Result<NativeWindow> {
      return static_cast<NativeWindow>(gdk_x11_window_get_xid(g));
    });
  }
  Result<NativeWindow> webview_native_handle() override {
    return with_webview<NativeWindow>([](WebKitWebView* view) -> Result<NativeWindow> {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(view));
      if (g == nullptr || !gdk_window_has_native(g)) return fail("the web view has no native window");
      return static_cast<NativeWindow>(gdk_x11_window_get_xid(g));
    });
  }

  WebKitWebView* webview() const { return webview_; }

 private:
  template <typename T>
  Result<T> with_window(std::function<Result<T>(GtkWindow*)> work) {
    return ui_call<T>([this, work = std::move(work)]() -> Result<T> {
      if (window_ == nullptr) return fail("the window is gone");
      return work(window_);
    });
  }
  template <typename T>
  Result<T> with_webview(std::function<Result<T>(WebKitWebView*)> work) {
    return ui_call<T>([this, work = std::move(work)]() -> Result<T> {
      if (webview_ == nullptr) return fail("the web view is gone");
      return work(webview_);
    });
  }
  template <typename T>
  Result<T> with_gdk(std::function<Result<T>(GdkWindow*, int)> work) {
    return with_window<T>([work = std::move(work)](GtkWindow* w) -> Result<T> {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
      if (g == nullptr) return fail("the window is not realized");
      return work(g, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    });
  }
  Result<bool> state_flag(GdkWindowState flag) {
    return with_gdk<bool>([flag](GdkWindow* g, int) -> Result<bool> { return (gdk_window_get_state(g) & flag) != 0; });
  }
  // The window manager carries out a change later. A caller on a worker
  // waits a little until it has, so that what it reads next, or what a later
  // caller saves, is the new state; a change the manager refuses or adjusts
  // costs the caller that wait once.
  static Result<void> settled(Result<void> changed, const std::function<bool()>& done) {
    if (!changed || on_ui()) return changed;
    const auto deadline = std::chrono::steady_clock::now() + SETTLE_LIMIT;
    while (!ui_closed && !done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(SETTLE_POLL);
    }
    return changed;
  }
  Result<void> change(std::function<void(GtkWindow*)> work) {
    return discard_value(with_window<std::monostate>([work = std::move(work)](GtkWindow* w) -> Result<std::monostate> {
      work(w);
      return std::monostate{};
    }));
  }

  // The window manager's frame around the client area, taken from a settled,
  // framed window only (UI thread).
  void remember_frame(GdkWindow* g, const GdkRectangle& frame) {
    constexpr int unsettled = GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED;
    if ((gdk_window_get_state(g) & unsettled) != 0 || window_ == nullptr || !gtk_window_get_decorated(window_)) return;
    int width = frame.width - gdk_window_get_width(g);
    int height = frame.height - gdk_window_get_height(g);
    if (width > 0 || height > 0) {
      frame_width_ = width;
      frame_height_ = height;
    }
  }

  std::string label_;
  int frame_width_ = 0;
  int frame_height_ = 0;
  GtkWindow* window_;       // cleared by GTK when destroyed
  WebKitWebView* webview_;  // likewise
};

// One page call's answer channel. Answers may come from any thread; the
// reply object is touched on the UI thread only. A call that is dropped
// without an answer is rejected rather than left pending.
class PendingReply {
 public:
  // The reply value is made in the JavaScript context of the message itself.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) {
      send(false, nlohmann::json("the command ended without an answer").dump(), true);
    } else {
      release();
    }
  }
  void answer(bool ok, const std::string& json_text) {
    if (answered_.exchange(true)) return;
    send(ok, json_text, false);
  }

 private:
  void send(bool ok, const std::string& json_text, bool then_release) {
    std::string envelope = fmt::format(R"({{"ok":{},"value":{}}})", ok ? "true" : "false", json_text);
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    auto deliver = [reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    };
    if (on_ui()) {
      deliver();
    } else {
      post_to_ui(deliver);
    }
    if (then_release) release();
  }
  // The last references go on the UI thread.
  void release() {
    auto release = [reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_ui()) {
      release();
    } else {
      post_to_ui(release);
    }
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_ = false;
};

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(ShellSetup setup, config::AppContext context)
      : setup_(std::move(setup)), context_(std::move(context)),
        pool_(std::max(4u, std::thread::hardware_concurrency())), args_(read_process_args()) {
    for (auto& [type, state] : setup_.states) states_[type] = state;
  }

  WindowPtr window_by_label(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  asio::any_io_executor executor() override { return pool_.get_executor(); }
  void run_on_ui_thread(std::function<void()> closure) override { post_to_ui(std::move(closure)); }
  bool on_ui_thread() const override { return on_ui(); }
  const std::vector<std::string>& process_args() const override { return args_; }

  void listen(const std::string& event, std::function<void(const std::string&)> listener) override {
    std::lock_guard lock(mutex_);
    listeners_[event].push_back(std::move(listener));
  }
  void emit(const std::string& event, const std::string& payload) override {
    post_to_ui([self = shared_from_this(), event, payload] {
      std::vector<std::function<void(const std::string&)>> listeners;
      {
        std::lock_guard lock(self->mutex_);
        listeners = self->listeners_[event];
      }
      for (auto& listener : listeners) listener(payload);
    });
  }

  Result<void> create_windows() {
    data_dir_ = user_data_dir() / context_.description.identity.identifier;
    auto* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir_.c_str(), "base-cache-directory", (data_dir_ / "cache").c_str(), nullptr);
    auto cookies_path = data_dir_ / "cookies.sqlite";
    std::filesystem::create_directories(data_dir_);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager),
                                                 cookies_path.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    register_asset_scheme();

    for (const auto& description : context_.description.windows) {
      auto created = create_window(description);
      if (!created) return created;
    }
    return {};
  }

  int run() {
    if (auto created = create_windows(); !created) {
      log::logger(TARGET)->error("Failed to setup app: {}", created.error());
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
      std::abort();
    }
    run_setup_when_first_page_commits();
    gtk_main();
    // Nothing serves the UI thread from here on: a task that asks for it
    // gets an error at once, so that the exit stop below never waits for a
    // task that waits for the UI thread.
    ui_closed = true;
    if (setup_.on_run_event) setup_.on_run_event(shared_from_this(), RunEvent::Exit);
    pool_.stop();
    pool_.join();
    return 0;
  }

  // The setup hook marks the page in the main window, so it runs once the
  // first page has committed (or failed, or after a few seconds at most):
  // marking the empty document that precedes it would reach nobody.
  void run_setup_when_first_page_commits() {
    auto main = std::dynamic_pointer_cast<GtkShellWindow>(window_by_label("main"));
    if (!main || main->webview() == nullptr) return run_setup();
    auto* view = main->webview();
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
      if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) static_cast<GtkApp*>(data)->run_setup();
    };
    auto on_failed = +[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
      static_cast<GtkApp*>(data)->run_setup();
      return FALSE;
    };
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), this);
    g_timeout_add_seconds(SETUP_WAIT_SECONDS, [](gpointer data) -> gboolean {
      static_cast<GtkApp*>(data)->run_setup();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void run_setup() {
    if (std::exchange(setup_done_, true)) return;
    auto self = shared_from_this();
    if (setup_.setup) {
      if (auto result = setup_.setup(self); !result) {
        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
        std::abort();
      }
    }
    if (setup_.on_run_event) setup_.on_run_event(self, RunEvent::Ready);
  }

  void on_second_start(linux_backend::SecondStart start) {
    log::logger(TARGET)->debug("second start: args {} cwd {}", nlohmann::json(start.args).dump(), start.cwd);
    post_to_ui([self = shared_from_this(), start = std::move(start)] {
      if (self->setup_.on_second_instance) self->setup_.on_second_instance(self, start.args, start.cwd);
    });
  }

 protected:
  void* state_by_type(std::type_index type) override {
    auto found = states_.find(type);
    return found == states_.end() ? nullptr : found->second.get();
  }

 private:
  void register_asset_scheme() {
    webkit_web_context_register_uri_scheme(
        web_context_, ASSET_SCHEME,
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* self = static_cast<GtkApp*>(data);
          std::string path = webkit_uri_scheme_request_get_path(request);
          if (path.empty() || path == "/") path = "/index.html";
          auto asset = self->context_.assets.get(path);
          if (!asset) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
          }
          auto* bytes = g_bytes_new(asset->data(), asset->size());
          auto* stream = g_memory_input_stream_new_from_bytes(bytes);
          webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size()),
                                           path.ends_with(".html") ? "text/html" : nullptr);
          g_object_unref(stream);
          g_bytes_unref(bytes);
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                          ASSET_SCHEME);
  }

  Result<void> create_window(const config::WindowDescription& description) {
    auto* content = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(IPC_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, IPC_HANDLER, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, description.devtools);
    webkit_settings_set_enable_javascript(settings, description.javascript);
    // Development builds show the page's console on standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, ORVANTA_DEV_BUILD != 0);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, description.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(description.width), static_cast<int>(description.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(description.min_width);
    hints.min_height = static_cast<int>(description.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, description.resizable);
    gtk_window_set_decorated(window, description.decorations);
    if (description.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_default_icon(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto shell_window = std::make_shared<GtkShellWindow>(description.label, window, view);
    {
      std::lock_guard lock(mutex_);
      windows_[description.label] = shell_window;
    }
    auto* binding = new WindowBinding{this, shell_window};
    g_signal_connect_data(content, "script-message-with-reply-received::orvantaIpc",
                          G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) -> gboolean {
                            auto* binding = static_cast<WindowBinding*>(data);
                            binding->app->on_page_call(binding->window, value, reply);
                            return TRUE;
                          }),
                          binding, [](gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); },
                          GConnectFlags(0));
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkApp*>(data);
                       if (self->setup_.on_run_event) self->setup_.on_run_event(self->shared_from_this(), RunEvent::ExitRequested);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       ui_closed = true;
                       gtk_main_quit();
                     }),
                     nullptr);

    gtk_widget_show_all(GTK_WIDGET(window));
    // The web view gets a real X child window, as on Windows.
    if (GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(view))) gdk_window_ensure_native(view_window);
    webkit_web_view_load_uri(view, description.url.c_str());
    return {};
  }

  void set_default_icon(GtkWindow* window) {
    const auto& icon = context_.default_window_icon;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  struct WindowBinding {
    GtkApp* app;
    std::shared_ptr<GtkShellWindow> window;
  };

  void on_page_call(const std::shared_ptr<GtkShellWindow>& window, JSCValue* value,
                    WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto answer = [pending](bool ok, const std::string& json_text) { pending->answer(ok, json_text); };
    if (!jsc_value_is_string(value)) return answer(false, nlohmann::json("malformed command call").dump());
    char* raw = jsc_value_to_string(value);
    std::string text = raw;
    g_free(raw);
    if (text.size() > MAX_CALL_BYTES) return answer(false, nlohmann::json("command call too large").dump());
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message["cmd"].is_string()) {
      return answer(false, nlohmann::json("malformed command call").dump());
    }
    std::string name = message["cmd"].get<std::string>();
    Invocation invocation(name, std::move(message["args"]), window, shared_from_this(), answer);

    const char* uri = window->webview() ? webkit_web_view_get_uri(window->webview()) : nullptr;
    PageOrigin page{uri ? uri : "", uri != nullptr && g_str_has_prefix(uri, (std::string(ASSET_SCHEME) + ":").c_str())};
    if (handle_shell_command(invocation, context_.access, page)) return;
    if (setup_.command_handler && setup_.command_handler(invocation)) return;
    answer(false, nlohmann::json(fmt::format("Command {} not found", name)).dump());
  }

  ShellSetup setup_;
  config::AppContext context_;
  asio::thread_pool pool_;
  std::vector<std::string> args_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners_;
  WebKitWebContext* web_context_ = nullptr;
  std::filesystem::path data_dir_;
  bool setup_done_ = false;
};

class GtkBuiltApp final : public BuiltApp {
 public:
  GtkBuiltApp(std::shared_ptr<GtkApp> app, std::unique_ptr<linux_backend::SingleInstance> instance)
      : app_(std::move(app)), instance_(std::move(instance)) {}
  int run() override {
    instance_->listen([app = app_](linux_backend::SecondStart start) { app->on_second_start(std::move(start)); });
    return app_->run();
  }

 private:
  std::shared_ptr<GtkApp> app_;
  std::unique_ptr<linux_backend::SingleInstance> instance_;
};

}  // namespace

bool linux_backend::shell_closed() { return ui_closed; }

WindowPtr linux_backend::shell_window(std::string label, GtkWindow* window, WebKitWebView* webview,
                                     std::thread::id ui_thread) {
  ui_thread_id = ui_thread;
  return std::make_shared<GtkShellWindow>(std::move(label), window, webview);
}

Result<std::unique_ptr<BuiltApp>> build_app(ShellSetup setup, config::AppContext context) {
  ui_thread_id = std::this_thread::get_id();
  // Single instance first: a second copy hands over before any window exists.
  linux_backend::SecondStart self{read_process_args(), std::filesystem::current_path().string()};
  auto claim = linux_backend::claim_instance(context.description.identity.identifier, self);
  if (!claim) return fail(claim.error());
  if (!claim->primary) std::exit(0);

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
  auto app = std::make_shared<GtkApp>(std::move(setup), std::move(context));
  return std::unique_ptr<BuiltApp>(std::make_unique<GtkBuiltApp>(std::move(app), std::move(claim->primary)));
}

}  // namespace orvanta::platform
