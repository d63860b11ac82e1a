#pragma once
// The page's thirteen commands: matched by exact name on the UI thread,
// answered at once (get_app_info) or in a detached task of their own.

#include <string>

#include "platform/window_shell.h"

namespace orvanta::app {

// The program's version and the system it is built for, in the order
// version, platform, arch.
std::string app_info_json();

// Returns false when no command has the invocation's name.
bool dispatch_command(platform::Invocation& invocation);

}  // namespace orvanta::app
