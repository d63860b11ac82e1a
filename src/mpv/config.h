#pragma once
// mpv's command line: the two cache profiles, the window mode, the log file
// and the configuration folder with the player-side scripts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace orvanta::mpv {

inline constexpr const char* CONFIG_LOG_TARGET = "orvanta_desktop::mpv::config";

// The option that names mpv's IPC endpoint, followed by the endpoint.
inline constexpr std::string_view IPC_SERVER_OPTION = "--input-ipc-server=";

// Where the player's files are looked up: the application's resource
// directory and the folder of the running executable.
struct PlayerPaths {
  std::function<Result<std::filesystem::path>()> resource_dir;
  std::function<Result<std::filesystem::path>()> executable_dir;
};

// The platform's answers.
PlayerPaths platform_player_paths();

// The configuration folder: "resources/mpv/portable_config" in the resource
// directory, else the nearest such folder holding an mpv.conf on the way up
// from the executable's folder.
std::optional<std::filesystem::path> find_config_dir(const PlayerPaths& paths);

std::vector<std::string> build_mpv_args(const std::string& url, const std::string& title,
                                        const std::string& pipe_name, const PlayerPaths& paths,
                                        std::optional<std::intptr_t> wid, bool live_profile,
                                        bool embedded);

// A list in debug form: ["a", "b \"c\""].
std::string debug_list(const std::vector<std::string>& entries);

}  // namespace orvanta::mpv
