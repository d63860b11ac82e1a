#pragma once
// The shell's window over an existing GTK window and web view, for code that
// runs its own GTK main loop (the window tests).

#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window_shell.h"

namespace orvanta::platform::linux_backend {

// Whether the shell's event loop has ended: nothing runs on the UI thread
// any more.
bool shell_closed();

// `ui_thread` runs the default GTK main context.
WindowPtr shell_window(std::string label, GtkWindow* window, WebKitWebView* webview, std::thread::id ui_thread);

}  // namespace orvanta::platform::linux_backend
