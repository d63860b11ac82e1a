#pragma once
// The run-event handler: on the last event, the recorded player is stopped
// before the shell finishes.

#include "platform/window_shell.h"

namespace orvanta::app {

void on_run_event(platform::AppHandle app, platform::RunEvent event);

}  // namespace orvanta::app
