// The window shell on Linux, GTK 3 and WebKitGTK on X11: the application,
// its event loop on the UI thread, and the shared runtime. Its windows, the
// page channel's glue and the asset scheme have files of their own.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/page_channel.h"
#include "config/app_context.h"
#include "log.h"
#include "platform/linux/asset_scheme_gtk.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/page_channel_gtk.h"
#include "platform/linux/shell_window_gtk.h"
#include "platform/linux/single_instance_unix.h"
#include "platform/linux/ui_thread_gtk.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"
#include "platform/window_shell.h"

namespace orvanta::platform {
namespace {

using namespace linux_backend;

const std::string TARGET = "orvanta_desktop::platform::shell";
constexpr unsigned SETUP_WAIT_SECONDS = 5;

// The signals that ask the program to end.
struct EndSignal {
  int number;
  const char* name;
};
constexpr EndSignal END_SIGNALS[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// The cookie store and web storage hold the user's session: their folder is
// the user's alone, and so is the cookie file (its journals take its mode).
Result<void> make_private_store(const std::filesystem::path& dir, const std::filesystem::path& cookies) {
  std::error_code error;
  std::filesystem::create_directories(dir.parent_path(), error);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  }
  if (::chmod(dir.c_str(), 0700) != 0) {
    return fail(fmt::format("cannot make {} private: {}", dir.string(), std::strerror(errno)));
  }
  UniqueFd fd(::open(cookies.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::fchmod(fd.get(), 0600) != 0) {
    return fail(fmt::format("cannot make {} private: {}", cookies.string(), std::strerror(errno)));
  }
  return {};
}

std::vector<std::string> read_process_args() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(file, arg, '\0')) args.push_back(arg);
  return args;
}

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(ShellSetup setup, config::AppContext context)
      : setup_(std::move(setup)), context_(std::move(context)),
        pool_(std::max(4u, std::thread::hardware_concurrency())),
        page_channel_(context_.access, setup_.command_handler, pool_.get_executor()), args_(read_process_args()),
        call_key_(new_call_key()) {
    for (auto& [type, state] : setup_.states) states_[type] = state;
  }

  WindowPtr window_by_label(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  asio::any_io_executor executor() override { return pool_.get_executor(); }
  void run_on_ui_thread(std::function<void()> closure) override { post(std::move(closure)); }
  bool on_ui_thread() const override { return linux_backend::on_ui_thread(); }
  const std::vector<std::string>& process_args() const override { return args_; }

  void listen(const std::string& event, std::function<void(const std::string&)> listener) override {
    std::lock_guard lock(mutex_);
    listeners_[event].push_back(std::move(listener));
  }
  void emit(const std::string& event, const std::string& payload) override {
    post([self = shared_from_this(), event, payload] {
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
    auto cookies_path = data_dir_ / "cookies.sqlite";
    if (auto made = make_private_store(data_dir_, cookies_path); !made) return made;
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir_.c_str(), "base-cache-directory", (data_dir_ / "cache").c_str(), nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager.get()),
                                                 cookies_path.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager.get());
    register_asset_scheme(web_context_, context_.assets);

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
    close_main_window_on_signals();
    run_setup_when_first_page_commits();
    gtk_main();
    // Nothing serves the UI thread from here on: a task that asks for it
    // gets an error at once, so that the exit stop below never waits for a
    // task that waits for the UI thread.
    close_ui();
    // Nor does anything dispatch the end signals' sources: a request to end
    // during the exit stop takes the system's default action at once.
    remove_end_signal_sources(0);
    log::logger(TARGET)->debug("Event loop ended");
    if (setup_.on_run_event) setup_.on_run_event(shared_from_this(), RunEvent::Exit);
    pool_.stop();
    pool_.join();
    return 0;
  }

  // A request to end the program (kill, Ctrl+C in a terminal, the end of the
  // desktop session) closes the main window as its close button does, so
  // that the player is stopped before the process ends. Only the first, and
  // only while the event loop runs: any later one ends the program at once,
  // with the system's default action.
  void close_main_window_on_signals() {
    for (std::size_t i = 0; i < std::size(END_SIGNALS); ++i) {
      signal_requests_[i] = {this, END_SIGNALS[i].name};
      signal_sources_[i] = g_unix_signal_add(END_SIGNALS[i].number, on_end_signal, &signal_requests_[i]);
    }
  }

  // Removing the last source of a signal gives it back its default action;
  // `current`, the source being dispatched, removes itself.
  void remove_end_signal_sources(guint current) {
    for (guint& source : signal_sources_) {
      if (source != current && source != 0) g_source_remove(source);
      source = 0;
    }
  }

  static gboolean on_end_signal(gpointer data) {
    const auto& request = *static_cast<SignalRequest*>(data);
    GtkApp& self = *request.app;
    log::logger(TARGET)->info("Received {}: closing the main window", request.name);
    self.remove_end_signal_sources(g_source_get_id(g_main_current_source()));
    if (self.main_window_ != nullptr) {
      gtk_window_close(self.main_window_);
    } else {
      close_ui();
      gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }

  // The setup hook marks the page in the main window, so it runs once the
  // first page has committed (or failed, or after a few seconds at most):
  // marking the empty document that precedes it would reach nobody.
  void run_setup_when_first_page_commits() {
    auto main = window_by_label("main");
    auto* view = main ? webview_of(*main) : nullptr;
    if (view == nullptr) return run_setup();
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
    post([self = shared_from_this(), start = std::move(start)] {
      if (self->setup_.on_second_instance) self->setup_.on_second_instance(self, start.args, start.cwd);
    });
  }

 protected:
  void* state_by_type(std::type_index type) override {
    auto found = states_.find(type);
    return found == states_.end() ? nullptr : found->second.get();
  }

 private:
  Result<void> create_window(const config::WindowDescription& description) {
    auto content = page_channel_content(call_key_, config::channel_pages(context_.access));
    auto widgets = create_shell_window(description, web_context_, content.get(), context_.default_window_icon);
    {
      std::lock_guard lock(mutex_);
      windows_[description.label] = widgets.window_handle;
    }
    connect_page_channel(content.get(), widgets.webview, call_key_,
                         [this, window = widgets.window_handle](std::string text, app::PageOrigin page,
                                                                app::SendAnswer send) {
                           page_channel_.take(std::move(text), window, std::move(page), shared_from_this(),
                                              std::move(send));
                         });
    g_signal_connect(widgets.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkApp*>(data);
                       if (self->setup_.on_run_event) self->setup_.on_run_event(self->shared_from_this(), RunEvent::ExitRequested);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(widgets.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       close_ui();
                       gtk_main_quit();
                     }),
                     nullptr);
    if (description.label == "main") {
      main_window_ = widgets.window;
      g_object_add_weak_pointer(G_OBJECT(main_window_), reinterpret_cast<gpointer*>(&main_window_));
    }
    show_and_load(widgets, description.url);
    return {};
  }

  struct SignalRequest {
    GtkApp* app = nullptr;
    const char* name = nullptr;
  };

  ShellSetup setup_;
  config::AppContext context_;
  asio::thread_pool pool_;
  app::PageChannel page_channel_;
  std::vector<std::string> args_;
  std::string call_key_;  // never logged
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::mutex mutex_;
  std::map<std::string, WindowPtr> windows_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners_;
  WebKitWebContext* web_context_ = nullptr;  // lives as long as the process
  std::filesystem::path data_dir_;
  bool setup_done_ = false;
  GtkWindow* main_window_ = nullptr;  // cleared by GTK when destroyed
  std::array<guint, std::size(END_SIGNALS)> signal_sources_{};
  std::array<SignalRequest, std::size(END_SIGNALS)> signal_requests_{};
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

Result<std::unique_ptr<BuiltApp>> build_app(ShellSetup setup, config::AppContext context) {
  serve_ui_from(std::this_thread::get_id());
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
