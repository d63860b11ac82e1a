// Saving, changing and restoring the main window's state through the shell's
// real GTK window, under a window manager that carries out maximize and
// fullscreen.

#include "commands/player/placement.h"
#include "integration/windows_session.h"
#include "platform/linux/shell_window_gtk.h"

namespace orvanta::testing {
namespace {

using namespace commands::player;

// Fixture that opens a 900x600 main window and wraps its GTK widget and webview in the shell's
// platform window, so each test drives the same window through that wrapper.
class ShellWindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    main = std::make_unique<MainWindow>(900, 600);
    // The id of the thread that runs UI work, read on that thread, is handed to the shell window
    // along with the widgets.
    auto ui_thread = on_ui<std::thread::id>([] { return std::this_thread::get_id(); });
    window = platform::linux_backend::shell_window("main", main->gtk(), main->webview(), ui_thread);
    // Map requests complete asynchronously, so each test starts only once the window reports
    // itself visible.
    ASSERT_TRUE(wait_until([&] { return window->is_visible().value_or(false); }));
  }

  // Polls with a ten-second deadline, since the window manager applies state changes some time
  // after they are asked for.
  bool becomes(const std::function<bool()>& condition) { return wait_until(condition, std::chrono::seconds(10)); }
  // A failed query counts as false, so a condition waiting for true keeps polling instead of
  // passing early.
  bool fullscreen() { return window->is_fullscreen().value_or(false); }
  bool maximized() { return window->is_maximized().value_or(false); }
  bool decorated() { return window->is_decorated().value_or(false); }

  std::unique_ptr<MainWindow> main;
  platform::WindowPtr window;
};

TEST_F(ShellWindowState, FullscreenAndBackToTheSavedPlaceAndSize) {
  ASSERT_TRUE(window->set_position({40, 50}).has_value());
  // The move is asynchronous. Capturing before x reaches 40 could save the old place, and the
  // final comparison would then check the wrong spot.
  ASSERT_TRUE(becomes([&] { return window->outer_position().value_or(platform::PhysicalPosition{}).x == 40; }));
  auto saved = capture_window_state(*window);
  EXPECT_FALSE(saved.was_fullscreen);
  EXPECT_FALSE(saved.was_maximized);
  EXPECT_TRUE(saved.was_decorated);
  ASSERT_TRUE(saved.position && saved.size);

  enter_window_fullscreen(*window);
  EXPECT_TRUE(becomes([&] { return fullscreen() && !decorated(); }));

  restore_window_state(*window, saved);
  // Restoring a state that was neither fullscreen nor maximized must bring back the decorations
  // without maximizing.
  EXPECT_TRUE(becomes([&] { return !fullscreen() && decorated() && !maximized(); }));
  // When this fails, the message prints the saved and current place and size, such as "saved 40,50
  // ... now ...".
  EXPECT_TRUE(becomes([&] {
    return window->outer_position().value_or(platform::PhysicalPosition{}) == *saved.position &&
           window->outer_size().value_or(platform::PhysicalSize{}) == *saved.size;
  })) << "saved " << saved.position->x << "," << saved.position->y << " " << saved.size->width << "x"
       << saved.size->height << ", now " << window->outer_position()->x << "," << window->outer_position()->y << " "
       << window->outer_size()->width << "x" << window->outer_size()->height;
}

TEST_F(ShellWindowState, AMaximizedWindowComesBackMaximized) {
  ASSERT_TRUE(window->maximize().has_value());
  ASSERT_TRUE(becomes([&] { return maximized(); }));
  auto saved = capture_window_state(*window);
  EXPECT_TRUE(saved.was_maximized);

  enter_window_fullscreen(*window);
  ASSERT_TRUE(becomes([&] { return fullscreen(); }));
  restore_window_state(*window, saved);
  EXPECT_TRUE(becomes([&] { return !fullscreen() && maximized() && decorated(); }));
}

TEST_F(ShellWindowState, AFullscreenWindowStaysFullscreen) {
  ASSERT_TRUE(window->set_fullscreen(true).has_value());
  ASSERT_TRUE(becomes([&] { return fullscreen(); }));
  auto saved = capture_window_state(*window);
  EXPECT_TRUE(saved.was_fullscreen);

  // A saved state that was fullscreen must keep the window fullscreen, so the two-second wait
  // below has to time out.
  restore_window_state(*window, saved);
  // Give the window manager time to act on anything restore asked for.
  EXPECT_FALSE(wait_until([&] { return !fullscreen(); }, std::chrono::seconds(2)));
}

// A start that follows a replaced player's restoration captures the window
// at once: what it reads must already be the restored state.
TEST_F(ShellWindowState, ACaptureRightAfterARestorationReadsTheRestoredWindow) {
  // Unlike the first test, there is no wait for the move here. The capture reads whatever place
  // the window reports at that moment.
  ASSERT_TRUE(window->set_position({60, 70}).has_value());
  auto saved = capture_window_state(*window);
  ASSERT_TRUE(saved.position && saved.size);

  enter_window_fullscreen(*window);
  // Checked without polling, so the fullscreen state must already be readable right after the
  // call.
  EXPECT_TRUE(fullscreen());
  restore_window_state(*window, saved);
  auto again = capture_window_state(*window);
  EXPECT_FALSE(again.was_fullscreen);
  EXPECT_FALSE(again.was_maximized);
  EXPECT_TRUE(again.was_decorated);
  // Compares the optionals, so both present and equal, or both empty, passes.
  EXPECT_EQ(again.position, saved.position);
  EXPECT_EQ(again.size, saved.size);
}

}  // namespace
}  // namespace orvanta::testing
