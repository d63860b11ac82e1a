/*
 * Appends a timestamped line to the debug file in the temporary directory; having no such
 * directory or being unable to open the file ends the call silently.
 */
#include "commands/player/hwnd_debug.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>

#include <fmt/format.h>

#include "platform/paths.h"

namespace orvanta::commands::player {

void append_hwnd_debug_line(std::string_view message) {
  auto dir = platform::temp_dir();
  if (!dir) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch reads as 0 seconds.
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  std::ofstream file(*dir / HWND_DEBUG_FILE, std::ios::app | std::ios::binary);
  if (!file) return;
  file << fmt::format("[{}] {}\n", seconds, message);
}

}  // namespace orvanta::commands::player
