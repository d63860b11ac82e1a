// Held placements: a connection of our own selects StructureNotify on each
// held window, and a watcher thread moves the window back when a
// ConfigureNotify shows another geometry. Other threads change the set under
// the mutex and wake the watcher, since their requests may have read events
// into Xlib's queue that poll() on the socket no longer announces.

#include "platform/linux/held_placements_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/quiet_display_x11.h"

namespace orvanta::platform::linux_backend {
namespace {

class Keeper {
 public:
  // The keeper, made by the first hold; it lives until the process ends, as
  // does its watcher. nullptr before that, or without a display.
  static Keeper* get(bool make) {
    static std::mutex mutex;
    static Keeper* keeper = nullptr;
    std::lock_guard lock(mutex);
    if (keeper == nullptr && make) keeper = new Keeper();
    return keeper != nullptr && keeper->display_ != nullptr ? keeper : nullptr;
  }

  void hold(NativeWindow window, HeldGeometry geometry) {
    std::lock_guard lock(mutex_);
    held_[window] = geometry;
    XSelectInput(display_, window, StructureNotifyMask);
    // The selection is in force once the server has seen it.
    XSync(display_, False);
    wake();
  }

  void release(NativeWindow window) {
    std::lock_guard lock(mutex_);
    if (held_.erase(window) == 0) return;
    XSelectInput(display_, window, NoEventMask);
    XSync(display_, False);
    wake();
  }

 private:
  Keeper() {
    display_ = open_quiet_display();
    if (display_ == nullptr) return;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      display_ = nullptr;  // no watcher, no holds
      return;
    }
    std::thread([this] { watch(); }).detach();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
  }

  void watch() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      poll(fds, 2, -1);
      // The display is gone: nothing is left to hold, and Xlib would end
      // the process on the next read.
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof(count));
      std::lock_guard lock(mutex_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      XFlush(display_);
    }
  }

  void handle(const XEvent& event) {
    if (event.type == DestroyNotify) {
      held_.erase(event.xdestroywindow.window);
      return;
    }
    if (event.type != ConfigureNotify) return;
    const XConfigureEvent& configure = event.xconfigure;
    if (configure.send_event) return;  // a window manager's report, in root coordinates
    auto found = held_.find(configure.window);
    if (found == held_.end()) return;
    const HeldGeometry& geometry = found->second;
    const HeldGeometry now{configure.x, configure.y, static_cast<std::uint32_t>(configure.width),
                           static_cast<std::uint32_t>(configure.height)};
    if (now == geometry) return;
    XMoveResizeWindow(display_, configure.window, geometry.x, geometry.y, geometry.width, geometry.height);
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  int wake_fd_ = -1;
  std::map<NativeWindow, HeldGeometry> held_;
};

}  // namespace

void hold_placement(NativeWindow window, HeldGeometry geometry) {
  if (Keeper* keeper = Keeper::get(true); keeper != nullptr && window != 0) keeper->hold(window, geometry);
}

void release_placement(NativeWindow window) {
  if (Keeper* keeper = Keeper::get(false); keeper != nullptr && window != 0) keeper->release(window);
}

}  // namespace orvanta::platform::linux_backend
