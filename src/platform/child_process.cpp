/*
 * Formats a child's exit status as text for logs, in a readable form and in a debug form.
 */
#include <fmt/format.h>

#include "platform/child_process.h"

namespace orvanta::platform {

std::string exit_status_text(const ExitStatus& status) {
  if (status.code) {
    // Codes with the top bit set print in hex: 2147483648 prints as "0x80000000", while 1 prints
    // as "1".
    if ((*status.code & 0x80000000u) != 0) return fmt::format("exit code: {:#x}", *status.code);
    return fmt::format("exit code: {}", *status.code);
  }
  if (status.signal) return fmt::format("signal: {}", *status.signal);
  // Neither a code nor a signal was recorded.
  return "exit status unknown";
}

std::string exit_status_debug(const ExitStatus& status) {
  if (status.code) return fmt::format("ExitStatus(ExitStatus({}))", *status.code);
  if (status.signal) return fmt::format("ExitStatus(signal({}))", *status.signal);
  return "ExitStatus(unknown)";
}

}  // namespace orvanta::platform
