#pragma once
// The UI thread is the one that runs the shell's message loop; closures
// reach it as messages to a message-only window of its own.

#include "platform/ui_thread.h"
#include "result.h"

namespace orvanta::platform::win32 {

// Makes the calling thread the UI thread: posts reach it through a
// message-only window of its own, run by its message loop.
Result<void> serve_ui_from_this_thread();

using platform::call;
using platform::call_async;
using platform::close_ui;
using platform::on_ui_thread;
using platform::post;
using platform::ui_closed;

}  // namespace orvanta::platform::win32
