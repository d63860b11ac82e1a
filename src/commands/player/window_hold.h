#pragma once
// The main window as the user had it, across overlapping starts. Every start
// holds the window from its beginning and hands its hold to the watch task of
// the embedded player it leaves. The first holder saves the window as it
// finds it, and every later holder uses that same state rather than what an
// earlier holder made of the window; the holder that lets go last puts the
// window back, one that lets go earlier leaves it to the others.

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "state.h"

namespace orvanta::commands::player {

// The turn to change the main window or put it back, with the state the
// user had it in.
class WindowTurn {
 public:
  using Guard = runtime::AsyncMutex<std::optional<state::SavedWindowState>>::Guard;
  WindowTurn(std::shared_ptr<state::WindowHolds> holds, Guard guard);
  WindowTurn(WindowTurn&&) noexcept = default;
  WindowTurn& operator=(WindowTurn&&) = delete;
  // Once no holder is left, the saved state is forgotten.
  ~WindowTurn();

  // The window as the user had it, once a holder has saved it.
  std::optional<state::SavedWindowState>& users_window() { return *guard_; }
  // Whether a holder made the window fullscreen; cleared by the one who
  // puts it back.
  bool changed() const { return holds_->changed.load(); }
  void set_changed(bool changed) { holds_->changed.store(changed); }

 private:
  std::shared_ptr<state::WindowHolds> holds_;
  Guard guard_;
};

class WindowHold {
 public:
  // Counts a new holder.
  explicit WindowHold(std::shared_ptr<state::WindowHolds> holds);
  WindowHold(WindowHold&& other) noexcept;
  WindowHold& operator=(WindowHold&&) = delete;
  // A hold never let go (a task that never got to run) is only counted off.
  ~WindowHold();

  asio::awaitable<WindowTurn> turn();

  // Lets go; the last holder gets the turn to put the window back (the
  // saved state is there until the turn ends), the others nothing.
  asio::awaitable<std::optional<WindowTurn>> let_go();

 private:
  std::shared_ptr<state::WindowHolds> holds_;
};

// The turn for a change to the window of a player that its start or watch
// holds (fullscreen and back to the preview): one saved state, the holders'.
asio::awaitable<WindowTurn> window_turn(std::shared_ptr<state::WindowHolds> holds);

}  // namespace orvanta::commands::player
