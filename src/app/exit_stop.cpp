#include "app/exit_stop.h"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace orvanta::app {

void on_run_event(platform::AppHandle app, platform::RunEvent event) {
  if (event != platform::RunEvent::Exit) return;
  std::shared_ptr<state::ProcessSlot> process = app->state<state::AppState>().process;
  std::thread exit_thread(run_exit_cleanup, std::move(process));
  exit_thread.join();
}

void run_exit_cleanup(std::shared_ptr<state::ProcessSlot> process) {
  // A failure here leaves the player running; the program ends all the same.
  try {
    asio::io_context runtime(1);
    asio::co_spawn(runtime, stop_player_on_exit(std::move(process)), asio::detached);
    runtime.run();
  } catch (...) {
  }
}

asio::awaitable<void> stop_player_on_exit(std::shared_ptr<state::ProcessSlot> process) {
  auto slot = co_await process->lock();
  std::optional<state::MpvProcess> record = std::exchange(*slot, std::nullopt);
  if (!record) co_return;
  auto status = record->child.try_wait();
  if (status && *status) co_return;  // ended by itself
  if (record->child.start_kill()) (void)co_await record->child.wait();
}

}  // namespace orvanta::app
