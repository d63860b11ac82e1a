#pragma once
// The desktop web-view shell: the application, its web-view windows and the
// page command channel. One backend per OS (linux/window_shell_gtk.cpp).
//
// Threads: the shell's event loop runs on the UI thread. Window queries and
// changes may be called from any thread. From another thread they are
// carried out on the UI thread while the caller waits; on the UI thread they
// run at once, but the cookie query, which needs the event loop to answer,
// fails there. Once the event loop has ended they fail at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "result.h"

namespace orvanta::config {
struct AppContext;
}

namespace orvanta::platform {

// A native window handle: an HWND on Windows, an XID on X11; 0 means none.
using NativeWindow = std::uintptr_t;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct Cookie {
  std::string name;
  std::string value;
};

// A web-view window of the shell, for any thread (see above).
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  // Hands a script to the web view without waiting for the page.
  virtual Result<void> eval(const std::string& script) = 0;

  // The web view's current address and its cookies for an address.
  virtual Result<std::string> current_url() = 0;
  virtual Result<std::vector<Cookie>> cookies_for_url(const std::string& url) = 0;

  // Queries.
  virtual Result<double> scale_factor() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<PhysicalPosition> inner_position() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;

  // Changes. Position and size are the outer ones, frame included, as the
  // outer queries read them.
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_webview_visible(bool visible) = 0;

  // Native handles: the toplevel window and the web view's own child window.
  virtual Result<NativeWindow> native_handle() = 0;
  virtual Result<NativeWindow> webview_native_handle() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// The running application, reachable from every thread.
class App {
 public:
  virtual ~App() = default;

  virtual WindowPtr window_by_label(const std::string& label) = 0;

  // The shared asynchronous runtime.
  virtual asio::any_io_executor executor() = 0;
  void spawn_task(asio::awaitable<void> task);

  // Runs a closure once on the UI thread, without waiting for it.
  virtual void run_on_ui_thread(std::function<void()> closure) = 0;
  virtual bool on_ui_thread() const = 0;

  // Application events: listeners run on the UI thread. Pages raise them
  // with the granted "event.emit"; the shell raises no link event of its own,
  // since links at start-up and from a second start come in the arguments.
  virtual void listen(const std::string& event, std::function<void(const std::string& payload)> listener) = 0;
  virtual void emit(const std::string& event, const std::string& payload) = 0;

  // The process arguments the program was started with (program path first).
  virtual const std::vector<std::string>& process_args() const = 0;

  // The state registered before the build.
  template <typename T>
  T& state() {
    return *static_cast<T*>(state_by_type(typeid(T)));
  }

 protected:
  virtual void* state_by_type(std::type_index type) = 0;
};

using AppHandle = std::shared_ptr<App>;

// One page call. The first answer counts; later ones are dropped. Answers are
// compact JSON texts, so records with a fixed field order keep it.
class Invocation {
 public:
  using Answer = std::function<void(bool ok, const std::string& json_text)>;

  Invocation(std::string command, nlohmann::json args, WindowPtr window, AppHandle app, Answer answer)
      : command_(std::move(command)), args_(std::move(args)), window_(std::move(window)),
        app_(std::move(app)), answer_(std::move(answer)) {}

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  const WindowPtr& window() const { return window_; }
  const AppHandle& app() const { return app_; }

  void resolve_json(const std::string& json_text) { answer(true, json_text); }
  void reject_json(const std::string& json_text) { answer(false, json_text); }
  void resolve(const nlohmann::json& value) { answer(true, value.dump()); }
  void reject(const nlohmann::json& error) { answer(false, error.dump()); }

 private:
  void answer(bool ok, const std::string& json_text) {
    if (auto answer = std::exchange(answer_, nullptr)) answer(ok, json_text);
  }
  std::string command_;
  nlohmann::json args_;
  WindowPtr window_;
  AppHandle app_;
  Answer answer_;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// What the program hands to the shell before it is built.
struct ShellSetup {
  // A second start's whole argument list (program path first) and working directory.
  std::function<void(AppHandle, std::vector<std::string>, std::string)> on_second_instance;
  // Returns false when no handler takes the command.
  std::function<bool(Invocation&)> command_handler;
  std::function<Result<void>(AppHandle)> setup;
  std::function<void(AppHandle, RunEvent)> on_run_event;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
};

class BuiltApp {
 public:
  virtual ~BuiltApp() = default;
  // Drives the event loop on this thread; returns the process exit status.
  virtual int run() = 0;
};

// Builds the shell. A second copy of the program hands over its arguments and
// exits with status 0 inside this call.
Result<std::unique_ptr<BuiltApp>> build_app(ShellSetup setup, config::AppContext context);

}  // namespace orvanta::platform
