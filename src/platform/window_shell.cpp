/*
 * Starts a coroutine on the app's shared executor, detached: nobody awaits it, and any exception
 * it throws is dropped.
 */
#include "platform/window_shell.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvanta::platform {

void App::spawn_task(asio::awaitable<void> task) {
  asio::co_spawn(executor(), std::move(task), asio::detached);
}

}  // namespace orvanta::platform
