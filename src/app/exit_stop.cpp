#include "app/exit_stop.h"

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace orvanta::app {
namespace {

asio::awaitable<void> end_child(platform::ChildProcess& child) {
  auto status = child.try_wait();
  if (status && *status) co_return;  // ended by itself
  if (child.start_kill()) (void)co_await child.wait();
}

}  // namespace

void on_run_event(platform::AppHandle app, platform::RunEvent event) {
  if (event != platform::RunEvent::Exit) return;
  state::AppState state = app->state<state::AppState>();
  std::thread exit_thread(run_exit_cleanup, std::move(state));
  exit_thread.join();
}

void run_exit_cleanup(state::AppState state) {
  // A failure here leaves the player running; the program ends all the same.
  try {
    asio::io_context runtime(1);
    asio::co_spawn(runtime, stop_player_on_exit(std::move(state)), asio::detached);
    runtime.run();
  } catch (...) {
  }
}

asio::awaitable<void> stop_player_on_exit(state::AppState state) {
  auto slot = co_await state.process->lock();
  std::vector<platform::ChildProcess> children;
  // Kept until its player has ended, which may still use its window.
  std::optional<state::MpvProcess> record = std::exchange(*slot, std::nullopt);
  if (record) children.push_back(std::move(record->child));
  // Taken while the slot is locked, so that no start stores a record or
  // spawns a player after this.
  for (auto& child : state.unrecorded->take_all_and_close()) children.push_back(std::move(child));
  for (auto& child : children) co_await end_child(child);
}

}  // namespace orvanta::app
