#pragma once
// The play commands: resolve the page's identifier to a stream address,
// then start the player with it. Every play starts with no last error.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/player/records.h"
#include "platform/window_shell.h"
#include "result.h"
#include "state.h"

namespace orvanta::commands::player {

// A title or series episode, over the whole main window.
asio::awaitable<Result<void>> play_vod_inner(platform::AppHandle app, platform::WindowPtr window,
                                             state::AppState state, std::string vod_id, std::string title,
                                             std::optional<std::string> stream_type,
                                             std::optional<std::string> stream_ext,
                                             std::optional<std::string> series_id);

// A live channel, in the page's preview rectangle when there is one.
asio::awaitable<Result<void>> play_channel_inner(platform::AppHandle app, platform::WindowPtr window,
                                                 state::AppState state, std::string stream_id, std::string title,
                                                 std::optional<ViewportInput> viewport);

// A live channel with the main window made fullscreen.
asio::awaitable<Result<void>> play_channel_fullscreen(platform::AppHandle app, platform::WindowPtr window,
                                                      state::AppState state, std::string stream_id,
                                                      std::string title);

}  // namespace orvanta::commands::player
