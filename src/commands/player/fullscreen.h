#pragma once
// The preview rectangle, the move to fullscreen and back, and the
// back-button channel whose listener brings a fullscreen preview back.

#include <asio/awaitable.hpp>

#include "commands/player/input_forwarding.h"
#include "commands/player/records.h"
#include "platform/window_shell.h"
#include "result.h"
#include "state.h"

namespace orvanta::commands::player {

// Stores the page's new rectangle; an embedded player that is not
// fullscreen moves there, with the web view shown.
asio::awaitable<Result<void>> set_player_viewport(platform::WindowPtr window, state::AppState state,
                                                  ViewportInput viewport);

// Makes the main window fullscreen around an embedded player.
asio::awaitable<Result<void>> enter_player_fullscreen(platform::AppHandle app, platform::WindowPtr window,
                                                      state::AppState state);

// Puts an embedded player back on its stored preview rectangle and the
// main window back in its saved state. The slot stays locked throughout.
asio::awaitable<Result<void>> exit_fullscreen_to_preview(platform::AppHandle app, platform::WindowPtr window,
                                                         state::AppState state);

// The page command's and the links' way to the same exit.
asio::awaitable<Result<void>> exit_player_fullscreen_to_preview_inner(platform::AppHandle app,
                                                                      platform::WindowPtr window,
                                                                      state::AppState state);

// A new back-button channel: its sender replaces the one in INPUT_EVENT_TX
// (which ends the previous listener) and a listener task takes its receiver.
void install_back_button_channel(platform::AppHandle app, platform::WindowPtr window, state::AppState state);

// Runs the exit to the preview once per back-button message, in order;
// ends when no sender is left.
asio::awaitable<void> back_button_listener(platform::AppHandle app, BackButtonChannel::Receiver receiver,
                                           platform::WindowPtr window, state::AppState state);

}  // namespace orvanta::commands::player
