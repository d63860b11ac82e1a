#pragma once
// The run-event handler: on the last event, the recorded player, and any
// player a start has spawned and not yet recorded, is stopped before the
// shell finishes.

#include <asio/awaitable.hpp>

#include "platform/window_shell.h"
#include "state.h"

namespace orvanta::app {

void on_run_event(platform::AppHandle app, platform::RunEvent event);

// The exit thread's body: a runtime of its own runs the stop to its end.
void run_exit_cleanup(state::AppState state);

// Takes the record out of the slot and the unrecorded players out of their
// list, and terminates each mpv that has not ended already. Nothing is asked
// of mpv and nothing is logged.
asio::awaitable<void> stop_player_on_exit(state::AppState state);

}  // namespace orvanta::app
