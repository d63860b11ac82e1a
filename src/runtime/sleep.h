/*
 * Suspends only the calling coroutine for a duration on a steady timer, so its executor stays free
 * for other tasks.
 */
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvanta::runtime {

// Suspends the current task only.
inline asio::awaitable<void> async_sleep(std::chrono::steady_clock::duration duration) {
  // The timer is bound to the awaiting coroutine's own executor.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace orvanta::runtime
