/*
 * Splits the command at its first dot and looks up the part before it in SHELL_COMMAND_GROUPS,
 * matching case exactly; a command with no dot is never a shell command.
 */
#include "config/command_keys.h"

#include <algorithm>

namespace orvanta::config {

bool is_shell_command_key(std::string_view command) {
  const std::size_t dot = command.find('.');
  if (dot == std::string_view::npos) return false;
  return std::ranges::find(SHELL_COMMAND_GROUPS, command.substr(0, dot)) != std::end(SHELL_COMMAND_GROUPS);
}

}  // namespace orvanta::config
