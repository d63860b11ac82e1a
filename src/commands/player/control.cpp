/*
 * Player commands and the status read take the process slot lock first, and the status takes the
 * last-error lock inside it. The episode reader picks the newest matching file in a directory,
 * reads it and deletes it.
 */
#include "commands/player/control.h"

#include <chrono>

#include <fmt/format.h>

#include "commands/player/log_targets.h"
#include "commands/player/records.h"
#include "commands/player/requests.h"
#include "commands/player/start.h"
#include "log.h"
#include "mpv/ipc.h"
#include "mpv/process.h"
#include "platform/paths.h"
#include "text/utf8.h"

namespace orvanta::commands::player {
namespace {

namespace fs = std::filesystem;

// A name matches only with both the pipe-name prefix and the episode suffix.
bool is_episode_file(const std::string& name) {
  return name.starts_with(PIPE_NAME_PREFIX) && name.ends_with(EPISODE_FILE_SUFFIX);
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> player_command(state::AppState state, std::string command,
                                                       std::optional<std::string> value) {
  auto slot = co_await state.process->lock();
  // An empty slot fails without contacting mpv.
  if (!*slot) co_return fail("No player running");
  co_return co_await mpv::send_command((*slot)->pipe_name, std::move(command), std::move(value));
}

asio::awaitable<void> stop_player(state::AppState state) {
  // A start still on its way gives way to the stop.
  claim_stop(*state.requests);
  co_await mpv::kill_current(state);
}

asio::awaitable<PlayerStatus> get_player_status(state::AppState state) {
  auto slot = co_await state.process->lock();
  PlayerStatus status;
  {
    auto error = co_await state.last_error->lock();
    status.last_error = *error;
  }
  // An empty slot leaves running false and both fields null, while last_error is reported either
  // way.
  if (*slot) {
    status.running = true;
    status.vod_id = (*slot)->content_id;
    status.title = (*slot)->title;
  }
  co_return status;
}

std::string player_status_json(const PlayerStatus& status) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["running"] = status.running;
  json["vod_id"] = text_or_null(status.vod_id);
  json["title"] = text_or_null(status.title);
  json["last_error"] = text_or_null(status.last_error);
  // Invalid UTF-8 in a field is written as U+FFFD instead of throwing.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::optional<std::string>> take_episode_selection(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  // A directory that cannot be opened counts as no selection, not as an error.
  if (error) return std::optional<std::string>{};

  std::optional<fs::path> best;
  // Starting at the epoch, only files modified later can win; on equal times the first file seen
  // is kept.
  fs::file_time_type best_time = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    // An iteration error ends the scan with whatever was found so far.
    if (error) break;
    const std::string name = text::utf8_lossy(entry->path().filename().string());
    if (!is_episode_file(name)) continue;
    auto modified = entry->last_write_time(error);
    // A file whose time cannot be read is skipped rather than ending the scan.
    if (error) {
      error.clear();
      continue;
    }
    if (modified > best_time) {
      best = entry->path();
      best_time = modified;
    }
  }
  if (!best) return std::optional<std::string>{};

  auto text = read_utf8_text(*best);
  if (!text) return fail(fmt::format("Failed to read episode selection: {}", text.error()));
  // A failed removal is not reported; the text read is still returned.
  fs::remove(*best, error);
  log::logger(PLAYER_LOG_TARGET)->info("Read episode selection from: {}", best->string());
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::string>> get_episode_selection() {
  auto dir = platform::temp_dir();
  // Without a temporary directory the answer is also nothing, not an error.
  if (!dir) return std::optional<std::string>{};
  return take_episode_selection(*dir);
}

}  // namespace orvanta::commands::player
