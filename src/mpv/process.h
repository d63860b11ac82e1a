#pragma once
// Finding and starting mpv, and stopping the player in the slot.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "mpv/config.h"
#include "platform/child_process.h"
#include "result.h"
#include "state.h"

namespace orvanta::mpv {

inline constexpr const char* PROCESS_LOG_TARGET = "orvanta_desktop::mpv::process";

inline constexpr int QUIT_POLL_ATTEMPTS = 8;
inline constexpr std::chrono::milliseconds QUIT_POLL_INTERVAL{250};
inline constexpr std::chrono::milliseconds EXIT_SETTLE_DELAY{300};

// Looks for the executable in the resource directory, its binaries folder,
// the project's binaries folder, then PATH; starts it with `args` (the stream
// address first).
Result<platform::ChildProcess> spawn_mpv(const PlayerPaths& paths, const std::vector<std::string>& args);

// Ends the player in the slot: quit over IPC, eight checks, then a forced
// kill. The slot stays locked for the whole stop. With `wanted`, the player
// is stopped only when it still says so once the slot is locked.
asio::awaitable<void> kill_current(const state::AppState& state, std::function<bool()> wanted = nullptr);

}  // namespace orvanta::mpv
