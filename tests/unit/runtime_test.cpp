/*
 * Checks the runtime's coroutine primitives on asio executors. AsyncMutex hands its guarded value
 * to queued lockers in arrival order and keeps it held while the holder is suspended. A waiter on
 * a single-threaded runtime is suspended rather than blocking the thread. Channel carries values
 * from cloned senders to one receiver in send order, and the receive loop ends once every sender
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/channel.h"
#include "runtime/sleep.h"

using namespace std::chrono_literals;
using orvanta::runtime::AsyncMutex;
using orvanta::runtime::Channel;

TEST(AsyncMutex, ServesWaitersInOrderAndHoldsAcrossAwaits) {
  asio::io_context io;
  AsyncMutex<std::vector<int>> mutex;
  // Spawned first, the holder takes the lock before any waiter runs. Its guard lives across the
  // sleep, so waiters 2 to 6 can only queue, and 1 must land right after 0.
  auto holder = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    guard->push_back(0);
    co_await orvanta::runtime::async_sleep(20ms);  // waiters queue up meanwhile
    guard->push_back(1);
  };
  auto waiter = [&](int n) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    guard->push_back(n);
  };
  asio::co_spawn(io, holder(), asio::detached);
  for (int n = 2; n < 7; ++n) asio::co_spawn(io, waiter(n), asio::detached);
  io.run();
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(AsyncMutex, WaitingBlocksNoThreadOfASingleThreadedRuntime) {
  asio::io_context io;
  AsyncMutex<int> mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  bool waited = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    waited = true;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await orvanta::runtime::async_sleep(10ms);
    // If a waiting lock held the only thread, this task could never run and io.run() would not
    // return.
    first->unlock();  // the other task waits meanwhile without holding the thread
  }, asio::detached);
  io.run();
  EXPECT_TRUE(waited);
}

TEST(Channel, DeliversInOrderAndEndsWhenSendersAreGone) {
  asio::thread_pool pool(2);
  auto [first_sender, receiver] = Channel<int>::make();
  std::optional<Channel<int>::Sender> sender(std::move(first_sender));
  std::promise<std::vector<int>> received;
  asio::co_spawn(pool, [&, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
    std::vector<int> values;
    while (auto value = co_await receiver.receive()) values.push_back(*value);
    received.set_value(values);
  }, asio::detached);
  {
    auto copy = *sender;
    for (int i = 0; i < 100; ++i) (i % 2 ? copy : *sender).send(i);
    // Resetting drops the original sender; leaving the block then drops copy, the last sender,
    // which lets the receive loop end.
    sender.reset();
  }
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  // get() blocks the test thread until the pool-side coroutine has drained the channel and set the
  // promise.
  EXPECT_EQ(received.get_future().get(), expected);
  pool.join();
}
