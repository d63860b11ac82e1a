#pragma once
// A test's look at the player slot, taken under the slot's lock as the
// program's tasks take it: it waits while a task holds the slot (a watch
// task's check, a stop) instead of reading the slot as empty then.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "state.h"
#include "unit/mpv_test_support.h"

namespace test_support {

template <typename Value, typename Look>
asio::awaitable<Value> locked_look(std::shared_ptr<orvanta::state::ProcessSlot> process, Look look) {
  auto slot = co_await process->lock();
  co_return look(*slot);
}

// What `look` gives for the slot's content, an optional record.
template <typename Look>
auto look_at_slot(const orvanta::state::AppState& state, Look look) {
  using Value = std::invoke_result_t<Look&, std::optional<orvanta::state::MpvProcess>&>;
  return orvanta::testing::run_task(locked_look<Value>(state.process, std::move(look)));
}

}  // namespace test_support
