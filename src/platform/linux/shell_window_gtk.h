#pragma once
// The shell's windows on GTK: a toplevel holding one web view. Made by the
// shell, or over an existing GTK window and web view for code that runs its
// own GTK main loop (the window tests).

#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.h"
#include "platform/window_shell.h"

namespace orvanta::platform::linux_backend {

// `ui_thread` runs the default GTK main context.
WindowPtr shell_window(std::string label, GtkWindow* window, WebKitWebView* webview, std::thread::id ui_thread);

// A new window as described, its web view in `context` with the scripts and
// handlers of `content`; not shown yet. UI thread.
struct ShellWindowWidgets {
  WindowPtr window_handle;
  GtkWindow* window;
  WebKitWebView* webview;
};
ShellWindowWidgets create_shell_window(const config::WindowDescription& description, WebKitWebContext* context,
                                       WebKitUserContentManager* content, const config::Icon& icon);

// Shows the window, makes its web view a native X child, as on Windows, and
// loads `url`. UI thread.
void show_and_load(const ShellWindowWidgets& widgets, const std::string& url);

// The web view of one of the shell's windows; nullptr once it is gone, or
// for another kind of window. UI thread.
WebKitWebView* webview_of(const Window& window);

}  // namespace orvanta::platform::linux_backend
