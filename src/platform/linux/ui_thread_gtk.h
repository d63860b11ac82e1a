#pragma once
// The UI thread is the one that runs GLib's default main context; closures
// reach it as idle sources there.

#include <thread>

#include "platform/ui_thread.h"

namespace orvanta::platform::linux_backend {

// Names the thread that runs the default main context.
void serve_ui_from(std::thread::id thread);

using platform::call;
using platform::call_async;
using platform::close_ui;
using platform::on_ui_thread;
using platform::post;
using platform::ui_closed;

}  // namespace orvanta::platform::linux_backend
