#include "app/exit_stop.h"

namespace orvanta::app {

void on_run_event(platform::AppHandle, platform::RunEvent) {
  // Nothing to stop until the player is part of the build.
}

}  // namespace orvanta::app
