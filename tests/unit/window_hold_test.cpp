// The main window's holds: the first holder's saved state is the one every
// later holder keeps, only the last to let go gets the turn to put the window
// back, and a start counted in during that turn keeps the saved state.
#include <gtest/gtest.h>

#include "commands/player/window_hold.h"
#include "unit/mpv_test_support.h"

namespace orvanta::commands::player {
namespace {

using testing::run_task;

const state::SavedWindowState USERS{false, true, true, platform::PhysicalPosition{10, 20},
                                    platform::PhysicalSize{800, 600}};
const state::SavedWindowState FULLSCREEN{true, true, false, std::nullopt, std::nullopt};

asio::awaitable<state::SavedWindowState> save(WindowHold& hold, state::SavedWindowState current) {
  WindowTurn turn = co_await hold.turn();
  if (!turn.users_window()) turn.users_window() = current;
  co_return *turn.users_window();
}

// As the player's fullscreen command does.
asio::awaitable<void> make_fullscreen(std::shared_ptr<state::WindowHolds> holds) {
  WindowTurn turn = co_await window_turn(std::move(holds));
  turn.set_changed(true);
}

asio::awaitable<bool> let_go_is_last(WindowHold& hold) {
  std::optional<WindowTurn> last = co_await hold.let_go();
  co_return last.has_value();
}

TEST(WindowHold, TheLastToLetGoPutsBackWhatTheFirstSaved) {
  auto holds = std::make_shared<state::WindowHolds>();
  WindowHold first(holds);
  EXPECT_EQ(run_task(save(first, USERS)), USERS);
  WindowHold second(holds);
  EXPECT_EQ(run_task(save(second, FULLSCREEN)), USERS);  // not what the first made of the window
  EXPECT_FALSE(run_task(let_go_is_last(first)));

  auto last = run_task(second.let_go());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->users_window(), USERS);
  last.reset();
  // Nobody holds the window: the next holder saves it afresh.
  WindowHold next(holds);
  EXPECT_EQ(run_task(save(next, FULLSCREEN)), FULLSCREEN);
  EXPECT_TRUE(run_task(let_go_is_last(next)));
}

TEST(WindowHold, AHolderCountedInDuringThePutBackKeepsTheSavedState) {
  auto holds = std::make_shared<state::WindowHolds>();
  WindowHold first(holds);
  (void)run_task(save(first, USERS));
  run_task(make_fullscreen(holds));
  auto last = run_task(first.let_go());
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->changed());
  WindowHold next(holds);  // a start begins while the window is put back
  last.reset();
  EXPECT_EQ(run_task(save(next, FULLSCREEN)), USERS);
  EXPECT_TRUE(holds->changed.load());
  EXPECT_TRUE(run_task(let_go_is_last(next)));
  EXPECT_FALSE(holds->changed.load());
}

TEST(WindowHold, AHoldDroppedUnreleasedIsCountedOff) {
  auto holds = std::make_shared<state::WindowHolds>();
  WindowHold first(holds);
  { WindowHold never_ran(holds); }
  EXPECT_TRUE(run_task(let_go_is_last(first)));
}

}  // namespace
}  // namespace orvanta::commands::player
