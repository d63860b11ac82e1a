// Posting onto the UI thread, the thread that runs GLib's default main loop.
#include <glib.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/ui_thread_gtk.h"

namespace orvanta::platform::linux_backend {
namespace {

// Another thread posts while the UI thread has not run its loop yet, as a
// second start does while the program starts up: the closure waits for the
// loop and runs there.
TEST(UiThread, PostBeforeTheLoopRunsWaitsForTheUiThread) {
  serve_ui_from(std::this_thread::get_id());
  std::optional<std::thread::id> ran_on;
  std::thread poster([&] { EXPECT_TRUE(post([&] { ran_on = std::this_thread::get_id(); })); });
  const std::thread::id poster_id = poster.get_id();
  poster.join();
  EXPECT_NE(ran_on, poster_id);
  EXPECT_EQ(ran_on, std::nullopt);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ran_on && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// On the UI thread itself a post runs at once.
TEST(UiThread, PostOnTheUiThreadRunsAtOnce) {
  serve_ui_from(std::this_thread::get_id());
  bool ran = false;
  EXPECT_TRUE(post([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace orvanta::platform::linux_backend
