/*
 * Helpers shared by the player commands: they scale the page's rectangle to the window's units,
 * replace the last error under its lock, and read mpv's log as UTF-8 to show its tail or spot a
 * stream failure. Both log readers treat an unreadable or non-UTF-8 file as empty text, giving an
 * empty tail or false rather than an error.
 */
#include "commands/player/records.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include "commands/player/log_targets.h"
#include "log.h"
#include "platform/text.h"
#include "text/rules.h"
#include "text/utf8.h"

namespace orvanta::commands::player {
namespace {

std::int32_t scale_value(double value, double scale_factor) {
  // For example, 10.5 at scale 1.5 gives 15.75, rounded to 16; a negative result becomes 0.
  double scaled = std::round(value * scale_factor);  // halves away from zero
  if (std::isnan(scaled) || scaled < 0) return 0;
  // Positive infinity and values past the int32 maximum clamp to that maximum.
  if (scaled > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(scaled);
}

// The whole file, or nothing when it cannot be read or is not UTF-8.
std::string read_utf8_file(const std::string& path) { return read_utf8_text(path).value_or(""); }

}  // namespace

Result<std::string> read_utf8_text(const std::filesystem::path& path) {
  // A stream opened by path, so that any file name works on every system.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(std::generic_category().message(errno));
  std::string bytes;
  char buffer[65536];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
  if (file.bad()) return fail(std::generic_category().message(errno));
  if (!text::is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

state::ViewportRect scale_viewport(const ViewportInput& input, double scale_factor) {
  return state::ViewportRect{
      .x = scale_value(input.x, scale_factor),
      .y = scale_value(input.y, scale_factor),
      .width = scale_value(input.width, scale_factor),
      .height = scale_value(input.height, scale_factor),
  };
}

asio::awaitable<void> set_last_error(const state::AppState& state, std::string text) {
  auto slot = state.last_error;
  auto guard = co_await slot->lock();
  *guard = std::move(text);
}

std::string read_log_tail(const std::string& path, unsigned line_count) {
  const std::string text = read_utf8_file(path);
  const auto lines = text::split_lines(text);
  // With 3 lines and a line_count of 5, the tail starts at 0; with 8 lines, it starts at 3.
  std::size_t first = lines.size() > line_count ? lines.size() - line_count : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += " | ";
    tail += lines[i];
  }
  return tail;
}

bool is_stream_error(const std::string& path) {
  const std::string text = read_utf8_file(path);
  for (std::string_view line : text::split_lines(text)) {
    // Lines are lowercased before the search, so the lowercase patterns match text in any case.
    const std::string lowered = platform::unicode_lowercase(line);
    for (std::string_view pattern : STREAM_ERROR_PATTERNS) {
      if (lowered.find(pattern) == std::string::npos) continue;
      log::logger(PLAYER_LOG_TARGET)->info("is_stream_error matched line: {}", text::trim(line));
      return true;
    }
  }
  return false;
}

}  // namespace orvanta::commands::player
