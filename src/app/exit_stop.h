#pragma once
// The run-event handler: on the last event, the recorded player is stopped
// before the shell finishes.

#include <memory>

#include <asio/awaitable.hpp>

#include "platform/window_shell.h"
#include "state.h"

namespace orvanta::app {

void on_run_event(platform::AppHandle app, platform::RunEvent event);

// The exit thread's body: a runtime of its own runs the stop to its end.
void run_exit_cleanup(std::shared_ptr<state::ProcessSlot> process);

// Takes the record out of the slot and terminates its mpv, unless it has
// ended already. Nothing is asked of mpv and nothing is logged.
asio::awaitable<void> stop_player_on_exit(std::shared_ptr<state::ProcessSlot> process);

}  // namespace orvanta::app
