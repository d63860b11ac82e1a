#include "app/second_instance.h"

namespace orvanta::app {

void on_second_instance(platform::AppHandle app, std::vector<std::string>, std::string) {
  if (auto main = app->window_by_label("main")) {
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

}  // namespace orvanta::app
