/*
 * Drives setup_app with a fake shell. With a main window, it evaluates the desktop marker script
 * once before returning and once more at least half a second later. Without a main window, it
 * still succeeds and its delayed task still runs.
 */
#include <gtest/gtest.h>

#include "app/setup.h"
#include "support/fake_shell.h"

using namespace std::chrono_literals;
using orvanta::app::DESKTOP_MARKER_SCRIPT;
using orvanta::app::setup_app;

TEST(SetupHook, MarksThePageNowAndAgainAfterHalfASecond) {
  auto window = std::make_shared<test_support::FakeWindow>();
  auto app = std::make_shared<test_support::FakeApp>(window);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(setup_app(app).has_value());
  ASSERT_EQ(window->evaluations().size(), 1u) << "the hook evaluates once before it returns";
  app->drain();
  auto evaluations = window->evaluations();
  ASSERT_EQ(evaluations.size(), 2u);
  for (const auto& evaluation : evaluations) {
    EXPECT_EQ(evaluation.script,
              "window.__ORVANTA_DESKTOP__ = true;document.documentElement.dataset.orvantaDesktop = '1';");
  }
  // Measured from before setup, so the second evaluation came no sooner than 500 ms after the hook
  // started.
  EXPECT_GE(evaluations[1].at - before, 500ms);
}

TEST(SetupHook, WithoutAMainWindowSucceedsAndStillRunsTheTask) {
  auto other = std::make_shared<test_support::FakeWindow>("other");
  auto app = std::make_shared<test_support::FakeApp>(other);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(setup_app(app).has_value());
  app->drain();
  // The elapsed time shows drain waited out the delayed task even though nothing was evaluated.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_TRUE(other->evaluations().empty());
}
