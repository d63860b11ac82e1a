/*
 * Keeps a process-wide list of the X connections opened here and, when the first one opens,
 * installs an error handler that swallows errors raised on those connections and passes errors on
 * any other connection to the handler that was installed before. The list and the saved handler
 * share one mutex.
 */
#include "platform/linux/quiet_display_x11.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace orvanta::platform::linux_backend {
namespace {

struct QuietDisplays {
  std::mutex mutex;
  std::vector<Display*> displays;
  XErrorHandler previous = nullptr;
  bool installed = false;
};

QuietDisplays& quiet() {
  static auto* instance = new QuietDisplays();  // the handler may run until the process ends
  return *instance;
}

int ignore_quiet_errors(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(quiet().mutex);
    // The lock is released before the earlier handler runs, so that handler never runs while this
    // mutex is held.
    if (std::ranges::find(quiet().displays, display) != quiet().displays.end()) return 0;
    previous = quiet().previous;
  }
  // With no earlier handler, errors on other connections are dropped too.
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

Display* open_quiet_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  std::lock_guard lock(quiet().mutex);
  quiet().displays.push_back(display);
  if (!quiet().installed) {
    quiet().installed = true;
    quiet().previous = XSetErrorHandler(ignore_quiet_errors);
  }
  return display;
}

}  // namespace orvanta::platform::linux_backend
