/*
 * Declines every shell command here: returning false means none is handled.
 */
#include "platform/shell_commands.h"

namespace orvanta::platform {

bool handle_shell_command(Invocation&, const config::AccessTables&, const PageOrigin&) {
  return false;
}

}  // namespace orvanta::platform
