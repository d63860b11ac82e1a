#pragma once
// The commands that act on the running player or report on it, and the
// episode chosen inside the player.

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "result.h"
#include "state.h"

namespace orvanta::commands::player {

inline constexpr const char* EPISODE_FILE_SUFFIX = "-episode-select.json";

// mpv's answer to one named action, whole. The slot stays locked for the
// exchange, so actions reach mpv one after the other.
asio::awaitable<Result<nlohmann::json>> player_command(state::AppState state, std::string command,
                                                       std::optional<std::string> value);

// Ends the running player, if any.
asio::awaitable<void> stop_player(state::AppState state);

struct PlayerStatus {
  bool running = false;
  std::optional<std::string> vod_id;
  std::optional<std::string> title;
  std::optional<std::string> last_error;
  bool operator==(const PlayerStatus&) const = default;
};

// Both values from one moment, with both locks held.
asio::awaitable<PlayerStatus> get_player_status(state::AppState state);

// {"running":..,"vod_id":..,"title":..,"last_error":..} in this order.
std::string player_status_json(const PlayerStatus& status);

// The newest episode-choice file of `dir`, read and then deleted; nothing
// when there is none.
Result<std::optional<std::string>> take_episode_selection(const std::filesystem::path& dir);

// The same in the user's temporary directory.
Result<std::optional<std::string>> get_episode_selection();

}  // namespace orvanta::commands::player
