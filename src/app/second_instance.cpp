/*
 * Brings the main window forward, ignoring any failure to unminimize or focus, then passes the new
 * start's arguments on to link handling.
 */
#include "app/second_instance.h"

#include "deep_link/routes.h"

namespace orvanta::app {

void on_second_instance(platform::AppHandle app, std::vector<std::string> args, std::string) {
  if (auto main = app->window_by_label("main")) {
    (void)main->unminimize();
    (void)main->set_focus();
  }
  deep_link::hand_over_first_link(std::move(app), args);
}

}  // namespace orvanta::app
