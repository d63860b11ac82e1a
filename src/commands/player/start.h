#pragma once
// The one routine that turns a resolved stream into a running player: stop
// the previous one, start mpv inside the main window when it can (preview,
// full-window or fullscreen) or in its own window, store its record, wait
// until it answers and start the task that watches it. Overlapping starts
// share the main window as the user had it (window_hold.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/player/records.h"
#include "commands/player/requests.h"
#include "commands/stream_records.h"
#include "platform/window_shell.h"
#include "result.h"
#include "state.h"

namespace orvanta::commands::player {

inline constexpr std::chrono::milliseconds EARLY_EXIT_CHECK_DELAY{300};
inline constexpr int CHILD_SEARCH_ATTEMPTS = 50;
inline constexpr std::chrono::milliseconds CHILD_SEARCH_INTERVAL{100};
inline constexpr int READY_PROBE_ATTEMPTS = 12;
inline constexpr std::chrono::milliseconds READY_PROBE_INTERVAL{250};
inline constexpr unsigned STREAM_ERROR_TAIL_LINES = 8;
inline constexpr unsigned NOT_READY_TAIL_LINES = 12;

inline constexpr const char* PIPE_NAME_PREFIX = "orvanta-mpv-";

// A version-4 UUID's text from 16 random bytes: version and variant bits set,
// lowercase hexadecimal in groups of 8, 4, 4, 4 and 12.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

// "orvanta-mpv-" and a fresh random UUID.
std::string make_pipe_name();

// The latest request wins: a start that a newer play or a stop overtakes, at
// whatever step, ends its own mpv, leaves the main window to the newer
// request and fails with PLAYBACK_REPLACED or PLAYBACK_STOPPED. A play's
// ticket is taken when the play arrives; without one, the start takes its
// own.
asio::awaitable<Result<void>> start_player(platform::AppHandle app, platform::WindowPtr window, state::AppState state,
                                           stream::ResolvedStream stream, std::string content_id, std::string title,
                                           std::optional<ViewportInput> viewport, bool fullscreen,
                                           std::optional<PlayTicket> ticket = std::nullopt);

}  // namespace orvanta::commands::player
