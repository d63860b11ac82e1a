#pragma once
// The shell's windows on Win32: a top-level window whose client area a
// WebView2 controller fills. Queries and changes from other threads are
// carried out on the UI thread while the caller waits.

#include <windows.h>

#include <functional>
#include <memory>

#include "config/app_context.h"
#include "platform/win32/webview2_com.h"
#include "platform/window_shell.h"

namespace orvanta::platform::win32 {

// What the window tells its owner, on the UI thread.
struct ShellWindowEvents {
  std::function<void()> close_requested;  // before the window goes
  std::function<void()> destroyed;
};

class ShellWindow : public Window {
 public:
  // UI thread.
  virtual HWND hwnd() const = 0;
  // The web view that fills the window from now on, and its own child window.
  virtual void attach(ComPtr<ICoreWebView2Controller> controller, HWND webview_window) = 0;
  // Null until attached.
  virtual ICoreWebView2* webview() const = 0;
};

// A new top-level window as described, centred when asked, with the program's
// icon; not shown yet. UI thread.
Result<std::shared_ptr<ShellWindow>> create_shell_window(const config::WindowDescription& description,
                                                         ShellWindowEvents events);

}  // namespace orvanta::platform::win32
