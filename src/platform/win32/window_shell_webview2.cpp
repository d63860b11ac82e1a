// The window shell on Windows, Win32 and WebView2: the application, its
// message loop on the UI thread, and the shared runtime. Its windows, the
// page channel's glue, the asset server and the single-instance claim have
// files of their own.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/page_channel.h"
#include "config/app_context.h"
#include "log.h"
#include "platform/paths.h"
#include "platform/win32/asset_server_webview2.h"
#include "platform/win32/page_channel_webview2.h"
#include "platform/win32/shell_window_webview2.h"
#include "platform/win32/single_instance_win32.h"
#include "platform/win32/strings_win32.h"
#include "platform/win32/ui_thread_win32.h"
#include "platform/win32/webview2_com.h"
#include "platform/window_shell.h"

namespace orvanta::platform {
namespace {

using namespace win32;

const std::string TARGET = "orvanta_desktop::platform::shell";
// How long, in milliseconds, the setup hook waits for the main window's first page before the
// timer runs it anyway.
constexpr UINT SETUP_WAIT_MS = 5000;
constexpr const wchar_t* LOADER_DLL = L"WebView2Loader.dll";
// What environment creation answers where no WebView2 Runtime is installed.
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// run returns this when the web view environment cannot be made. It is also the quit message's
// code, but run reports exit_status_, not that code.
constexpr int FAILED_START_STATUS = 1;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Splits the wide command line as the shell does and converts each argument to UTF-8, program path
// first; if the split fails, the list is empty.
std::vector<std::string> read_process_args() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

// On a short buffer GetCurrentDirectoryW answers with the size it needs, terminator included; on
// success it answers with the length without it. A 300-character folder reads 301 first, the
// buffer grows to 301, the second call gives 300, and the final resize drops the terminator. A
// failing call gives 0 and an empty text.
std::string current_dir() {
  std::wstring dir(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  if (length > dir.size()) {
    dir.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  }
  dir.resize(length);
  return to_utf8(dir);
}

// Tests and unattended runs ask for no message boxes.
bool dialogs_allowed() {
  // Dialogs stay on when the variable is unset, empty or "0"; any other value, such as "1", turns
  // them off.
  auto value = env_var("ORVANTA_NO_DIALOGS");
  return !value || value->empty() || *value == "0";
}

// Logs the text, writes it to standard error as well, then aborts, so callers treat it as never
// returning.
void fatal(const std::string& text) {
  log::logger(TARGET)->error("{}", text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

// Owns the windows, the thread pool and the page channel. Members guarded by mutex_ may be reached
// from any thread; the rest belong to the UI thread.
class Win32App final : public App, public std::enable_shared_from_this<Win32App> {
 public:
  // The pool has at least four threads, and more on machines with more hardware threads; a zero
  // from hardware_concurrency still gives four. page_channel_ takes context_ and pool_, which the
  // declaration order builds before it.
  Win32App(ShellSetup setup, config::AppContext context)
      : setup_(std::move(setup)), context_(std::move(context)),
        pool_(std::max(4u, std::thread::hardware_concurrency())),
        page_channel_(context_.access, setup_.command_handler, pool_.get_executor()), args_(read_process_args()) {
    // If a type is listed twice, the later state replaces the earlier one.
    for (auto& [type, state] : setup_.states) states_[type] = state;
  }

  WindowPtr window_by_label(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    // An unknown label gives a null pointer, not an error.
    return found == windows_.end() ? nullptr : found->second;
  }
  asio::any_io_executor executor() override { return pool_.get_executor(); }
  void run_on_ui_thread(std::function<void()> closure) override { post(std::move(closure)); }
  bool on_ui_thread() const override { return win32::on_ui_thread(); }
  const std::vector<std::string>& process_args() const override { return args_; }

  void listen(const std::string& event, std::function<void(const std::string&)> listener) override {
    std::lock_guard lock(mutex_);
    listeners_[event].push_back(std::move(listener));
  }
  // Listeners run on the UI thread from a copy taken under the lock. A listener may therefore call
  // listen without deadlocking, and one added meanwhile waits for the next emit. The closure keeps
  // the app alive until it has run.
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

  // Creates every described window, arms the setup hook, asks for the web view environment, then
  // pumps messages until WM_QUIT. A window that cannot be created aborts the program.
  int run() {
    for (const auto& description : context_.description.windows) {
      if (auto created = create_window(description); !created) fatal("Failed to setup app: " + created.error());
    }
    run_setup_when_first_page_commits();
    create_environment();
    MSG message;
    // GetMessageW gives 0 on WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Nothing serves the UI thread from here on: a task that asks for it
    // gets an error at once, so that the exit stop below never waits for a
    // task that waits for the UI thread.
    close_ui();
    log::logger(TARGET)->debug("Event loop ended");
    // The Exit hook runs while the pool still runs. stop then abandons queued work as soon as it
    // can, and join waits for the pool's threads.
    if (setup_.on_run_event) setup_.on_run_event(shared_from_this(), RunEvent::Exit);
    pool_.stop();
    pool_.join();
    // 0 unless environment creation failed.
    return exit_status_;
  }

  // May be called off the UI thread. The second-instance hook itself runs on the UI thread, with
  // the closure keeping the app alive.
  void on_second_start(SecondStart start) {
    log::logger(TARGET)->debug("second start: args {} cwd {}", nlohmann::json(start.args).dump(), start.cwd);
    post([self = shared_from_this(), start = std::move(start)] {
      if (self->setup_.on_second_instance) self->setup_.on_second_instance(self, start.args, start.cwd);
    });
  }

 protected:
  void* state_by_type(std::type_index type) override {
    auto found = states_.find(type);
    // Null when no state of that type was registered.
    return found == states_.end() ? nullptr : found->second.get();
  }

 private:
  // A window with the description it was made from, kept for showing it and loading its web view
  // once the environment exists.
  struct ShellWindowEntry {
    std::shared_ptr<ShellWindow> window;
    config::WindowDescription description;
  };

  Result<void> create_window(const config::WindowDescription& description) {
    // A close request only reports ExitRequested to the hook. The destroyed callback ends the UI
    // and posts a quit with status 0, which ends run's loop.
    ShellWindowEvents events{
        .close_requested =
            [this] {
              if (setup_.on_run_event) setup_.on_run_event(shared_from_this(), RunEvent::ExitRequested);
            },
        .destroyed =
            [] {
              close_ui();
              PostQuitMessage(0);
            },
    };
    auto window = create_shell_window(description, std::move(events));
    if (!window) return fail(window.error());
    {
      std::lock_guard lock(mutex_);
      windows_[description.label] = *window;
    }
    // entries_ is used on the UI thread only, so unlike windows_ it needs no lock.
    entries_.push_back({*window, description});
    return {};
  }

  // The web view's environment, from the loader beside the executable. Its
  // answer may come back at once or later through the handler.
  void create_environment() {
    auto dir = executable_dir();
    // Failures before the request pass S_OK with a reason, so the dialog shows the reason rather
    // than a code.
    if (!dir) return environment_failed(fmt::format("cannot find the program's folder: {}", dir.error()), S_OK);
    const std::wstring loader_path = (*dir / LOADER_DLL).wstring();
    HMODULE loader = LoadLibraryW(loader_path.c_str());
    if (loader == nullptr) {
      return environment_failed(
          fmt::format("cannot load {}: {}", to_utf8(loader_path), last_error_text()), S_OK);
    }
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
      return environment_failed(fmt::format("{} has no environment entry: {}", to_utf8(loader_path),
                                            last_error_text()), S_OK);
    }
    // WebView2 keeps its profile in a folder named after the app identifier under the user data
    // directory.
    const std::filesystem::path data_dir = user_data_dir() / context_.description.identity.identifier;
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    // The handler keeps the app alive until the environment answers.
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [self = shared_from_this()](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(result) || environment == nullptr) {
            self->environment_failed("", FAILED(result) ? result : E_POINTER);
          } else {
            self->environment_created(environment);
          }
          return S_OK;
        });
    HRESULT result = create(nullptr, data_dir.wstring().c_str(), nullptr, handler.Get());
    // A failed call and a handler answer could both report; environment_done_ lets only the first
    // one count.
    if (FAILED(result)) environment_failed("", result);
  }

  // No web view: the user is told, and the program ends with a failure status.
  void environment_failed(const std::string& reason, HRESULT result) {
    // Only one of this and environment_created ever acts; whichever runs first wins.
    if (std::exchange(environment_done_, true)) return;
    // Nor does the setup hook run, while the message box waits or after:
    // it would start a link's player in a program that is ending.
    setup_done_ = true;
    // The timer is killed too, though setup_done_ alone already stops its callback from running
    // setup.
    if (setup_timer_ != 0) KillTimer(nullptr, std::exchange(setup_timer_, 0));
    std::string text;
    std::wstring dialog;
    // A missing runtime gets install advice. Other failures show the text after its first ": ", so
    // "Cannot create the web view: cannot load X: ..." shows "cannot load X: ...".
    if (result == NO_RUNTIME) {
      text = fmt::format("Cannot create the web view: the WebView2 Runtime is not installed ({})",
                         hresult_text(result));
      dialog = L"Orvanta needs the WebView2 Runtime, which is not installed on this computer.\n\n"
               L"Install the WebView2 Runtime, then start Orvanta again.";
    } else {
      text = fmt::format("Cannot create the web view: {}", reason.empty() ? hresult_text(result) : reason);
      dialog = L"Orvanta cannot create its web view:\n\n" + to_wide(text.substr(text.find(": ") + 2));
    }
    log::logger(TARGET)->error("{}", text);
    if (dialogs_allowed()) MessageBoxW(nullptr, dialog.c_str(), L"Orvanta", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    // Set before the windows are destroyed. Their destroyed callback posts a quit with 0, but run
    // returns exit_status_, so the status stays 1.
    exit_status_ = FAILED_START_STATUS;
    for (auto& entry : entries_) {
      if (HWND hwnd = entry.window->hwnd()) DestroyWindow(hwnd);
    }
    close_ui();
    PostQuitMessage(FAILED_START_STATUS);
  }

  // Shows each live window, then asks for its web view controller. The answer comes later through
  // the handler, which holds its own copy of the entry.
  void environment_created(ICoreWebView2Environment* environment) {
    if (std::exchange(environment_done_, true)) return;
    environment_ = environment;
    for (auto& entry : entries_) {
      HWND hwnd = entry.window->hwnd();
      if (hwnd == nullptr) continue;
      if (entry.description.visible) ShowWindow(hwnd, SW_SHOWNORMAL);
      // Only a visible window is brought to the foreground.
      if (entry.description.visible && entry.description.focus) SetForegroundWindow(hwnd);
      auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [self = shared_from_this(), entry](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            if (FAILED(result) || controller == nullptr) {
              fatal(fmt::format("Failed to setup app: cannot create the web view: {}",
                                hresult_text(FAILED(result) ? result : E_POINTER)));
            }
            if (auto loaded = self->load(entry, controller); !loaded) fatal("Failed to setup app: " + loaded.error());
            return S_OK;
          });
      if (HRESULT result = environment_->CreateCoreWebView2Controller(hwnd, handler.Get()); FAILED(result)) {
        fatal(fmt::format("Failed to setup app: cannot create the web view: {}", hresult_text(result)));
      }
    }
  }

  // The controller fills the window; the page channel, the assets and the
  // settings are in place before the first address loads.
  Result<void> load(const ShellWindowEntry& entry, ICoreWebView2Controller* controller) {
    HWND hwnd = entry.window->hwnd();
    // A window that is already gone has nothing to load, and that is not an error.
    if (hwnd == nullptr) return {};
    // The web view's own window is the window's only child so far.
    entry.window->attach(controller, GetWindow(hwnd, GW_CHILD));
    ICoreWebView2* webview = entry.window->webview();
    if (webview == nullptr) return fail("the web view has no content");

    ComPtr<ICoreWebView2Settings> settings;
    // Settings are applied only when they can be read, and each put's result goes unchecked.
    if (SUCCEEDED(webview->get_Settings(&settings)) && settings != nullptr) {
      settings->put_IsScriptEnabled(entry.description.javascript ? TRUE : FALSE);
      settings->put_AreDevToolsEnabled(entry.description.devtools ? TRUE : FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_IsZoomControlEnabled(entry.description.zoom_hotkeys ? TRUE : FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
    }
    // Assets are served before any navigation, so the first address can be answered from them.
    if (auto served = serve_assets(webview, environment_.Get(), context_.assets); !served) return served;
    // Only the main window's first page gates the setup hook.
    if (entry.description.label == "main") follow_first_page(webview);

    WindowPtr window = entry.window;
    ComPtr<ICoreWebView2> view(webview);
    // Page messages go to the page channel along with this window and the app. The navigate
    // closure holds its own reference to the web view and loads the described address.
    return connect_page_channel(
        webview,
        [self = shared_from_this(), window](std::string text, app::PageOrigin page, app::SendAnswer send) {
          self->page_channel_.take(std::move(text), window, std::move(page), self, std::move(send));
        },
        [view, url = to_wide(entry.description.url)] { view->Navigate(url.c_str()); });
  }

  // The setup hook marks the page in the main window, so it runs once the
  // first page has committed (or failed, or after a few seconds at most):
  // marking the empty document that precedes it would reach nobody.
  void run_setup_when_first_page_commits() {
    // Without a main window, the hook runs at once, before the message loop starts.
    if (!window_by_label("main")) return run_setup();
    // A thread timer with no window calls back through the message loop. Its lambda cannot
    // capture, so it reaches the app through running_app, and it kills itself so it fires only
    // once.
    setup_timer_ = SetTimer(nullptr, 0, SETUP_WAIT_MS, [](HWND, UINT, UINT_PTR timer, DWORD) {
      KillTimer(nullptr, timer);
      if (running_app != nullptr) running_app->run_setup();
    });
  }

  void follow_first_page(ICoreWebView2* webview) {
    EventRegistrationToken token{};
    // Both events run setup, whichever comes first. run_setup's flag turns the other one, and
    // every later navigation, into a no-op. The token is reused because neither handler is ever
    // removed.
    webview->add_ContentLoading(
        make_handler<ICoreWebView2ContentLoadingEventHandler>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [self = shared_from_this()](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
              self->run_setup();
              return S_OK;
            })
            .Get(),
        &token);
    webview->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [self = shared_from_this()](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
              self->run_setup();
              return S_OK;
            })
            .Get(),
        &token);
  }

  void run_setup() {
    // Runs at most once, and not at all after environment_failed has set the flag.
    if (std::exchange(setup_done_, true)) return;
    if (setup_timer_ != 0) KillTimer(nullptr, setup_timer_);
    auto self = shared_from_this();
    if (setup_.setup) {
      // A failed setup hook aborts the program.
      if (auto result = setup_.setup(self); !result) fatal("Failed to setup app: " + result.error());
    }
    // Ready always follows a successful setup.
    if (setup_.on_run_event) setup_.on_run_event(self, RunEvent::Ready);
  }

 public:
  // The one application of this process, for the timer's callback.
  static inline Win32App* running_app = nullptr;

 private:
  ShellSetup setup_;
  config::AppContext context_;
  asio::thread_pool pool_;
  app::PageChannel page_channel_;
  std::vector<std::string> args_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  // Guards windows_ and listeners_, which any thread may reach.
  std::mutex mutex_;
  std::map<std::string, WindowPtr> windows_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners_;
  // The rest on the UI thread only.
  std::vector<ShellWindowEntry> entries_;
  ComPtr<ICoreWebView2Environment> environment_;
  // Set by whichever of environment_failed and environment_created runs first.
  bool environment_done_ = false;
  bool setup_done_ = false;
  // The id of the setup wait timer, 0 when none was set.
  UINT_PTR setup_timer_ = 0;
  int exit_status_ = 0;
};

// Keeps the single-instance claim for as long as the app is held, and routes second starts to the
// app.
class Win32BuiltApp final : public BuiltApp {
 public:
  Win32BuiltApp(std::shared_ptr<Win32App> app, std::unique_ptr<SingleInstance> instance)
      : app_(std::move(app)), instance_(std::move(instance)) {}
  int run() override {
    Win32App::running_app = app_.get();
    // Second starts reach the app, which posts them on to the UI thread.
    instance_->listen([app = app_](SecondStart start) { app->on_second_start(std::move(start)); });
    return app_->run();
  }

 private:
  std::shared_ptr<Win32App> app_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

Result<std::unique_ptr<BuiltApp>> build_app(ShellSetup setup, config::AppContext context) {
  // A GUI program's runtime would report a fatal error in a message box
  // that nobody may be there to close: standard error takes it.
  _set_error_mode(_OUT_TO_STDERR);
  // Single instance first: a second copy hands over before any window exists.
  SecondStart self{read_process_args(), current_dir()};
  // The claim comes before COM and the UI: a second copy hands over its arguments and current
  // folder, then exits with status 0 at once.
  auto claim = claim_instance(context.description.identity.identifier, self);
  if (!claim) return fail(claim.error());
  if (!claim->primary) std::exit(0);

  // WebView2 needs a single-threaded apartment on the UI thread.
  if (HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result)) {
    return fail(fmt::format("cannot initialise COM: {}", hresult_text(result)));
  }
  if (auto served = serve_ui_from_this_thread(); !served) return fail(served.error());
  auto app = std::make_shared<Win32App>(std::move(setup), std::move(context));
  // The primary claim moves into the built app, which holds it from then on.
  return std::unique_ptr<BuiltApp>(std::make_unique<Win32BuiltApp>(std::move(app), std::move(claim->primary)));
}

}  // namespace orvanta::platform
