/*
 * Counts the main window's holders in the shared WindowHolds and hands out turns, each one the
 * lock on the saved users_window state. A WindowHold adds one holder on construction and removes
 * it on destruction unless a move or let_go emptied it first. turn and window_turn wait for the
 * lock. let_go counts off under the lock and returns the turn only to the last holder. A turn that
 * ends with no holders left forgets the saved state and the changed flag.
 */
#include "commands/player/window_hold.h"

#include <utility>

namespace orvanta::commands::player {

WindowTurn::WindowTurn(std::shared_ptr<state::WindowHolds> holds, Guard guard)
    : holds_(std::move(holds)), guard_(std::move(guard)) {}

WindowTurn::~WindowTurn() {
  // A start that counted itself in meanwhile waits for this turn, and keeps
  // what is saved.
  if (holds_ && holds_->holders.load() == 0) {
    *guard_ = std::nullopt;
    holds_->changed.store(false);
  }
}

WindowHold::WindowHold(std::shared_ptr<state::WindowHolds> holds) : holds_(std::move(holds)) { ++holds_->holders; }

// The moved-from hold is left null, so its destructor does not count off a second time.
WindowHold::WindowHold(WindowHold&& other) noexcept : holds_(std::exchange(other.holds_, nullptr)) {}

WindowHold::~WindowHold() {
  if (holds_) --holds_->holders;
}

asio::awaitable<WindowTurn> WindowHold::turn() {
  auto guard = co_await holds_->users_window.lock();
  co_return WindowTurn(holds_, std::move(guard));
}

asio::awaitable<std::optional<WindowTurn>> WindowHold::let_go() {
  std::shared_ptr<state::WindowHolds> holds = std::exchange(holds_, nullptr);
  auto guard = co_await holds->users_window.lock();
  // Counted off while holding the lock. Example with two holders: the first let_go takes 2 to 1
  // and gets nothing, and its turn ends keeping the saved state; the second takes 1 to 0 and gets
  // the turn.
  const bool last = --holds->holders == 0;
  WindowTurn turn(std::move(holds), std::move(guard));
  if (!last) co_return std::nullopt;
  co_return std::optional<WindowTurn>(std::move(turn));
}

asio::awaitable<WindowTurn> window_turn(std::shared_ptr<state::WindowHolds> holds) {
  auto guard = co_await holds->users_window.lock();
  co_return WindowTurn(std::move(holds), std::move(guard));
}

}  // namespace orvanta::commands::player
