#pragma once

#include <string>
#include <vector>

#include "platform/window_shell.h"

namespace orvanta::app {

// A second start of the program: brings the main window forward, then
// hands over the first link among its arguments.
void on_second_instance(platform::AppHandle app, std::vector<std::string> args, std::string cwd);

}  // namespace orvanta::app
