/*
 * Setup marks the main page at once and spawns startup_task, which sleeps for the fixed delay,
 * marks the page again and only then takes the start-up link.
 */
#include "app/setup.h"

#include "deep_link/routes.h"
#include "runtime/sleep.h"

namespace orvanta::app {
namespace {

void mark_main_window(platform::App& app) {
  // With no window labelled main there is nothing to mark, and the script's result is discarded.
  if (auto main = app.window_by_label("main")) {
    (void)main->eval(DESKTOP_MARKER_SCRIPT);
  }
}

}  // namespace

Result<void> setup_app(platform::AppHandle app) {
  mark_main_window(*app);
  app->spawn_task(startup_task(app));
  deep_link::listen_for_link_events(app);
  return {};
}

asio::awaitable<void> startup_task(platform::AppHandle app) {
  co_await runtime::async_sleep(STARTUP_TASK_DELAY);
  mark_main_window(*app);
  deep_link::hand_over_startup_link(std::move(app));
}

}  // namespace orvanta::app
