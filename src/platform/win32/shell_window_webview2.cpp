// The shell's windows on Win32: a top-level window whose client area the
// web view's controller fills and follows. Every query and change runs on
// the UI thread; from another thread the caller waits for it.

#include "platform/win32/shell_window_webview2.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "platform/win32/strings_win32.h"
#include "platform/win32/ui_thread_win32.h"

namespace orvanta::platform::win32 {
namespace {

// Registered once per process; a second window tolerates ERROR_CLASS_ALREADY_EXISTS at
// registration.
constexpr const wchar_t* WINDOW_CLASS = L"OrvantaShellWindow";
// The program's icon group in its resources (the identifier of IDI_APPLICATION).
constexpr WORD ICON_RESOURCE = 32512;
// The frame bits removed on entering full screen; on leaving, the style is rebuilt from
// window_style instead of putting these back.
constexpr DWORD FRAME_STYLE = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Turns the Result<std::monostate> that call gives into Result<void>, keeping the error text.
Result<void> discard_value(const Result<std::monostate>& result) {
  if (!result) return fail(result.error());
  return {};
}

// 96 DPI is a scale of 1.0, so 144 gives 1.5. A DPI of 0, which the calls return on failure, is
// treated as 1.0.
double dpi_scale(HWND window) {
  UINT dpi = window != nullptr ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

// The outer size of a content area of `width` × `height` physical pixels.
SIZE outer_for_content(LONG width, LONG height, DWORD style, DWORD ex_style, UINT dpi) {
  // Grows the content rectangle by the frame for this style and DPI, with no menu bar, so the
  // client area keeps the requested size.
  RECT rect{0, 0, width, height};
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Public methods reach the window's state only through call, with_window, with_webview or change,
// which run the work on the UI thread. The window procedure reaches this object through
// GWLP_USERDATA, so the object must live until WM_NCDESTROY clears it.
class Win32ShellWindow final : public ShellWindow {
 public:
  Win32ShellWindow(const config::WindowDescription& description, ShellWindowEvents events)
      : label_(description.label), events_(std::move(events)), min_width_(description.min_width),
        min_height_(description.min_height), decorated_(description.decorations),
        resizable_(description.resizable) {}

  // Registers the class, sizes the frame so the client area matches the description scaled by the
  // system DPI, optionally centres the window on the primary monitor, and creates it hidden:
  // window_style has no WS_VISIBLE, so show must be called later.
  Result<void> create(const config::WindowDescription& description) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = WINDOW_CLASS;
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), 0));
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail(fmt::format("cannot register the window class: {}", last_error_text()));
    }

    const DWORD style = window_style();
    const UINT dpi = GetDpiForSystem();
    // Description sizes are logical pixels: 1280 × 720 at 144 DPI asks for a 1920 × 1080 client
    // area.
    const double scale = dpi / 96.0;
    SIZE outer = outer_for_content(static_cast<LONG>(description.width * scale),
                                   static_cast<LONG>(description.height * scale), style, 0, dpi);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    // Centres the window in the primary monitor's work area: a work area from 0 to 1920 wide and
    // an outer width of 1000 give x = 460. A window larger than the area gets a negative offset.
    if (description.center) {
      MONITORINFO monitor{};
      monitor.cbSize = sizeof(monitor);
      GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
      const RECT& area = monitor.rcWork;
      x = area.left + (area.right - area.left - outer.cx) / 2;
      y = area.top + (area.bottom - area.top - outer.cy) / 2;
    }
    std::wstring title = to_wide(description.title);
    // Passing this as the creation parameter lets window_procedure bind the object at WM_NCCREATE,
    // so hwnd_ is already set when CreateWindowExW returns.
    HWND window = CreateWindowExW(0, WINDOW_CLASS, title.c_str(), style, x, y, outer.cx, outer.cy, nullptr,
                                  nullptr, instance, this);
    if (window == nullptr) return fail(fmt::format("cannot create the window: {}", last_error_text()));
    return {};
  }

  std::string label() const override { return label_; }

  Result<void> eval(const std::string& script) override {
    if (ui_closed()) return fail("the window shell has closed");
    // The script is copied into the task, and webview_ is checked again because a posted task runs
    // later on the UI thread.
    auto run = [this, script] {
      if (webview_ == nullptr) return;
      webview_->ExecuteScript(to_wide(script).c_str(),
                              make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                  IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                  [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
                                  .Get());
    };
    // On the UI thread a missing web view is an error; from another thread the script is posted,
    // and a web view still missing then drops it silently. The completion handler ignores the
    // outcome, so success means only that the script was handed over.
    if (on_ui_thread()) {
      if (webview_ == nullptr) return fail("the web view is not ready");
      run();
    } else if (!post(run)) {
      return fail("the window shell has closed");
    }
    return {};
  }

  Result<std::string> current_url() override {
    return with_webview<std::string>([](ICoreWebView2* view) -> Result<std::string> {
      LPWSTR source = nullptr;
      if (HRESULT result = view->get_Source(&source); FAILED(result)) {
        return fail(fmt::format("cannot read the web view's address: {}", hresult_text(result)));
      }
      return take_text(source);
    });
  }

  Result<std::vector<Cookie>> cookies_for_url(const std::string& url) override {
    using Cookies = std::vector<Cookie>;
    // Every early failure reports through done; on success, done is called by the GetCookies
    // completion handler once the list arrives.
    return call_async<Cookies>([this, url](std::function<void(Result<Cookies>)> done) {
      if (webview_ == nullptr) return done(fail("the web view is not ready"));
      ComPtr<ICoreWebView2_2> webview2;
      ComPtr<ICoreWebView2CookieManager> manager;
      // The cookie manager is reached only through the ICoreWebView2_2 interface, so the query has
      // to come first.
      if (FAILED(webview_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(webview2.GetAddressOf()))) ||
          FAILED(webview2->get_CookieManager(&manager))) {
        return done(fail("the web view has no cookie manager"));
      }
      auto handler = make_handler<ICoreWebView2GetCookiesCompletedHandler>(
          IID_ICoreWebView2GetCookiesCompletedHandler,
          [done](HRESULT result, ICoreWebView2CookieList* list) -> HRESULT {
            if (FAILED(result) || list == nullptr) {
              done(fail(fmt::format("cannot read the cookies: {}", hresult_text(result))));
              return S_OK;
            }
            Cookies cookies;
            UINT count = 0;
            list->get_Count(&count);
            for (UINT i = 0; i < count; ++i) {
              ComPtr<ICoreWebView2Cookie> cookie;
              // A cookie that cannot be read is skipped, so one bad entry does not fail the whole
              // list.
              if (FAILED(list->GetValueAtIndex(i, &cookie)) || cookie == nullptr) continue;
              LPWSTR name = nullptr;
              LPWSTR value = nullptr;
              cookie->get_Name(&name);
              cookie->get_Value(&value);
              cookies.push_back({take_text(name), take_text(value)});
            }
            done(std::move(cookies));
            return S_OK;
          });
      if (HRESULT result = manager->GetCookies(to_wide(url).c_str(), handler.Get()); FAILED(result)) {
        done(fail(fmt::format("cannot read the cookies: {}", hresult_text(result))));
      }
    });
  }

  // Even flags that need no window handle run through with_window, so they are read on the UI
  // thread and fail once the window is gone.
  Result<double> scale_factor() override {
    return with_window<double>([](HWND w) -> Result<double> { return dpi_scale(w); });
  }
  Result<bool> is_fullscreen() override {
    return with_window<bool>([this](HWND) -> Result<bool> { return fullscreen_; });
  }
  Result<bool> is_maximized() override {
    return with_window<bool>([](HWND w) -> Result<bool> { return IsZoomed(w) != FALSE; });
  }
  Result<bool> is_minimized() override {
    return with_window<bool>([](HWND w) -> Result<bool> { return IsIconic(w) != FALSE; });
  }
  Result<bool> is_decorated() override {
    return with_window<bool>([this](HWND) -> Result<bool> { return decorated_; });
  }
  Result<bool> is_focused() override {
    return with_window<bool>([](HWND w) -> Result<bool> { return GetForegroundWindow() == w; });
  }
  Result<bool> is_resizable() override {
    return with_window<bool>([this](HWND) -> Result<bool> { return resizable_; });
  }
  Result<bool> is_visible() override {
    return with_window<bool>([](HWND w) -> Result<bool> { return IsWindowVisible(w) != FALSE; });
  }
  Result<std::string> title() override {
    return with_window<std::string>([](HWND w) -> Result<std::string> {
      // One extra character leaves room for the terminating null; the string is then cut to the
      // count GetWindowTextW reports as copied.
      std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
      text.resize(static_cast<std::size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
      return to_utf8(text);
    });
  }

  Result<PhysicalPosition> inner_position() override {
    return with_window<PhysicalPosition>([](HWND w) -> Result<PhysicalPosition> {
      // The client area's top-left corner, turned into screen coordinates.
      POINT origin{0, 0};
      ClientToScreen(w, &origin);
      return PhysicalPosition{origin.x, origin.y};
    });
  }
  Result<PhysicalPosition> outer_position() override {
    return with_window<PhysicalPosition>([](HWND w) -> Result<PhysicalPosition> {
      RECT rect{};
      GetWindowRect(w, &rect);
      return PhysicalPosition{rect.left, rect.top};
    });
  }
  Result<PhysicalSize> inner_size() override {
    return with_window<PhysicalSize>([](HWND w) -> Result<PhysicalSize> {
      RECT rect{};
      GetClientRect(w, &rect);
      return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                          static_cast<std::uint32_t>(rect.bottom - rect.top)};
    });
  }
  Result<PhysicalSize> outer_size() override {
    return with_window<PhysicalSize>([](HWND w) -> Result<PhysicalSize> {
      RECT rect{};
      GetWindowRect(w, &rect);
      return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                          static_cast<std::uint32_t>(rect.bottom - rect.top)};
    });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return with_window<std::optional<Monitor>>([](HWND w) -> Result<std::optional<Monitor>> {
      // MONITOR_DEFAULTTONULL makes a window that lies on no monitor give an empty optional rather
      // than an error.
      HMONITOR handle = MonitorFromWindow(w, MONITOR_DEFAULTTONULL);
      MONITORINFOEXW info{};
      info.cbSize = sizeof(info);
      if (handle == nullptr || !GetMonitorInfoW(handle, &info)) return std::optional<Monitor>{};
      const RECT& area = info.rcMonitor;
      return std::optional<Monitor>(Monitor{to_utf8(info.szDevice),
                                            {area.left, area.top},
                                            {static_cast<std::uint32_t>(area.right - area.left),
                                             static_cast<std::uint32_t>(area.bottom - area.top)},
                                            dpi_scale(w)});
    });
  }

  Result<void> set_decorations(bool decorated) override {
    // decorated_ is updated even in full screen; leave_fullscreen then applies it through
    // window_style. The current WS_VISIBLE bit is kept, and SWP_FRAMECHANGED makes the system
    // recompute the frame.
    return change([this, decorated](HWND w) {
      decorated_ = decorated;
      if (fullscreen_) return;  // taken on leaving full screen
      SetWindowLongPtrW(w, GWL_STYLE,
                        static_cast<LONG_PTR>(window_style() | (GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE)));
      SetWindowPos(w, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    });
  }
  Result<void> set_position(PhysicalPosition position) override {
    return change([position](HWND w) {
      SetWindowPos(w, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
  Result<void> set_size(PhysicalSize size) override {
    return change([size](HWND w) {
      SetWindowPos(w, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
  Result<void> maximize() override {
    return change([](HWND w) { ShowWindow(w, SW_MAXIMIZE); });
  }
  Result<void> unmaximize() override {
    return change([](HWND w) {
      if (IsZoomed(w)) ShowWindow(w, SW_RESTORE);
    });
  }
  Result<void> unminimize() override {
    return change([](HWND w) {
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    });
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    return change([this, fullscreen](HWND w) { fullscreen ? enter_fullscreen(w) : leave_fullscreen(w); });
  }

  Result<void> set_focus() override {
    return change([](HWND w) {
      // A minimized window is restored first so that bringing it to the foreground shows it.
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
      SetForegroundWindow(w);
      SetFocus(w);
    });
  }
  Result<void> show() override {
    return change([](HWND w) { ShowWindow(w, SW_SHOW); });
  }
  Result<void> set_webview_visible(bool visible) override {
    // Goes through call rather than with_window because it needs the controller, not the window
    // handle.
    return discard_value(call<std::monostate>([this, visible]() -> Result<std::monostate> {
      if (controller_ == nullptr) return fail("the web view is not ready");
      if (HRESULT result = controller_->put_IsVisible(visible ? TRUE : FALSE); FAILED(result)) {
        return fail(fmt::format("cannot change the web view's visibility: {}", hresult_text(result)));
      }
      return std::monostate{};
    }));
  }

  Result<NativeWindow> native_handle() override {
    return with_window<NativeWindow>([](HWND w) -> Result<NativeWindow> { return reinterpret_cast<NativeWindow>(w); });
  }
  Result<NativeWindow> webview_native_handle() override {
    return call<NativeWindow>([this]() -> Result<NativeWindow> {
      // The web view's window can be destroyed apart from ours, so IsWindow is checked as well as
      // null.
      if (webview_window_ == nullptr || !IsWindow(webview_window_)) return fail("the web view has no native window");
      return reinterpret_cast<NativeWindow>(webview_window_);
    });
  }

  HWND hwnd() const override { return hwnd_; }
  ICoreWebView2* webview() const override { return webview_.Get(); }

  // Stores the controller and the web view's window, takes the core web view from the controller,
  // and sizes it to the client area. If get_CoreWebView2 fails, webview_ stays null and the web
  // view methods report that it is not ready.
  void attach(ComPtr<ICoreWebView2Controller> controller, HWND webview_window) override {
    controller_ = std::move(controller);
    webview_window_ = webview_window;
    controller_->get_CoreWebView2(&webview_);
    fit_webview();
  }

 private:
  // Starts from the full overlapped style; undecorated drops the caption and sizing border, and
  // not resizable drops the sizing border and maximize box. Undecorated and not resizable together
  // leave WS_SYSMENU, WS_MINIMIZEBOX and WS_CLIPCHILDREN.
  DWORD window_style() const {
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!decorated_) style &= ~(WS_CAPTION | WS_THICKFRAME);
    if (!resizable_) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return style;
  }

  void enter_fullscreen(HWND w) {
    // Returning early keeps a second call from overwriting the saved placement with the
    // full-screen rectangle.
    if (fullscreen_) return;
    saved_placement_.length = sizeof(saved_placement_);
    GetWindowPlacement(w, &saved_placement_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
    fullscreen_ = true;
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    SetWindowLongPtrW(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(FRAME_STYLE));
    const RECT& area = monitor.rcMonitor;
    // Covers the whole monitor rectangle rather than its work area, so the taskbar is covered too.
    SetWindowPos(w, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }

  void leave_fullscreen(HWND w) {
    if (!fullscreen_) return;
    fullscreen_ = false;
    // The style comes from window_style, so a decoration change made during full screen takes
    // effect now; the saved placement then puts back the size, position and maximized state.
    SetWindowLongPtrW(w, GWL_STYLE,
                      static_cast<LONG_PTR>(window_style() | (GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE)));
    SetWindowPlacement(w, &saved_placement_);
    SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }

  // Makes the web view fill the client area; called from attach and from every WM_SIZE.
  void fit_webview() {
    if (controller_ == nullptr || hwnd_ == nullptr) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
  }

  static LRESULT CALLBACK window_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, find no pointer in
    // GWLP_USERDATA and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32ShellWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->hwnd_ = w;
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32ShellWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(w, message, wparam, lparam);
    return self->handle(w, message, wparam, lparam);
  }

  LRESULT handle(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        fit_webview();
        return 0;
      case WM_MOVE:
        // The web view is told that its screen position changed; the message still goes on to
        // DefWindowProcW.
        if (controller_ != nullptr) controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
        // Hands the keyboard focus on to the web view, which otherwise stays on the empty
        // top-level window.
        if (controller_ != nullptr) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = GetDpiForWindow(w);
        const double scale = dpi / 96.0;
        // The minimum size is in logical pixels, scaled by the window's current DPI and grown by
        // its current frame: a minimum width of 400 at 144 DPI needs a 600-pixel client area.
        SIZE least = outer_for_content(static_cast<LONG>(min_width_ * scale), static_cast<LONG>(min_height_ * scale),
                                       static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), 0, dpi);
        limits->ptMinTrackSize = {least.cx, least.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        // The system suggests a rectangle for the new DPI in lparam; using it keeps the window at
        // a matching size.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(w, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
        // The handler is only told about the close; the window is destroyed whatever it does.
        if (events_.close_requested) events_.close_requested();
        DestroyWindow(w);
        return 0;
      case WM_DESTROY:
        // The controller is closed before the destroyed event, so that event's handler sees a
        // closed web view.
        if (controller_ != nullptr) controller_->Close();
        if (events_.destroyed) events_.destroyed();
        return 0;
      case WM_NCDESTROY:
        // Clearing the pointer sends any later message to DefWindowProcW, and a null hwnd_ makes
        // every with_window call fail with "the window is gone".
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        webview_window_ = nullptr;
        break;
      default:
        break;
    }
    return DefWindowProcW(w, message, wparam, lparam);
  }

  // Runs the work on the UI thread and fails there, not on the caller's thread, when the window
  // has already been destroyed.
  template <typename T>
  Result<T> with_window(std::function<Result<T>(HWND)> work) {
    return call<T>([this, work = std::move(work)]() -> Result<T> {
      if (hwnd_ == nullptr) return fail("the window is gone");
      return work(hwnd_);
    });
  }
  template <typename T>
  Result<T> with_webview(std::function<Result<T>(ICoreWebView2*)> work) {
    return call<T>([this, work = std::move(work)]() -> Result<T> {
      if (webview_ == nullptr) return fail("the web view is not ready");
      return work(webview_.Get());
    });
  }
  // For actions that return nothing: a gone window still comes back as an error.
  Result<void> change(std::function<void(HWND)> work) {
    return discard_value(with_window<std::monostate>([work = std::move(work)](HWND w) -> Result<std::monostate> {
      work(w);
      return std::monostate{};
    }));
  }

  // Set in the constructor and never changed after it.
  std::string label_;
  ShellWindowEvents events_;
  // In logical pixels; WM_GETMINMAXINFO scales them by the current DPI.
  double min_width_;
  double min_height_;
  // The rest on the UI thread only.
  bool decorated_;
  bool resizable_;
  bool fullscreen_ = false;
  // Filled on entering full screen and used on leaving it; meaningful only while fullscreen_ is
  // true.
  WINDOWPLACEMENT saved_placement_{};
  HWND hwnd_ = nullptr;  // cleared when the window is destroyed
  HWND webview_window_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
};

}  // namespace

Result<std::shared_ptr<ShellWindow>> create_shell_window(const config::WindowDescription& description,
                                                         ShellWindowEvents events) {
  // The object must exist before create, because create passes its address to the window
  // procedure; if creation fails the error is returned and the object is dropped.
  auto window = std::make_shared<Win32ShellWindow>(description, std::move(events));
  if (auto created = window->create(description); !created) return fail(created.error());
  return std::shared_ptr<ShellWindow>(window);
}

}  // namespace orvanta::platform::win32
