// Held placements: a connection of our own selects StructureNotify on each
// watched window (held windows, parents that others follow, players whose
// containers are hidden with them), and a watcher thread answers their
// ConfigureNotify and DestroyNotify. Other threads change the sets under the
// mutex and wake the watcher, since their requests may have read events into
// Xlib's queue that poll() on the socket no longer announces.

#include "platform/linux/held_placements_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/quiet_display_x11.h"
#include "platform/linux/unique_fd.h"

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
    unfollow(window);
    held_[window] = geometry;
    select(window);
    // The selection is in force once the server has seen it.
    XSync(display_, False);
    wake();
  }

  void release(NativeWindow window) {
    std::lock_guard lock(mutex_);
    const bool was_held = held_.erase(window) != 0;
    const bool was_following = unfollow(window);
    if (!was_held && !was_following) return;
    select(window);
    XSync(display_, False);
    wake();
  }

  void follow(NativeWindow window, NativeWindow parent) {
    std::lock_guard lock(mutex_);
    held_.erase(window);
    unfollow(window);
    followers_[window] = parent;
    select(window);
    select(parent);
    XSync(display_, False);
    // A change of size made before the selection is caught here.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, parent, &attributes) != 0) {
      XMoveResizeWindow(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                        static_cast<unsigned>(attributes.height));
    }
    XSync(display_, False);
    wake();
  }

  void hide_with(NativeWindow container, NativeWindow player) {
    std::lock_guard lock(mutex_);
    containers_[player] = container;
    select(player);
    XSync(display_, False);
    // Gone already: its DestroyNotify will never come.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, player, &attributes) == 0) forget_destroyed(player);
    XSync(display_, False);
    wake();
  }

 private:
  Keeper() {
    display_ = open_quiet_display();
    if (display_ == nullptr) return;
    wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_) {
      display_ = nullptr;  // no watcher, no holds
      return;
    }
    std::thread([this] { watch(); }).detach();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof(one));
  }

  void watch() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    for (;;) {
      poll(fds, 2, -1);
      // The display is gone: nothing is left to hold, and Xlib would end
      // the process on the next read.
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
      std::uint64_t count = 0;
      (void)!read(wake_fd_.get(), &count, sizeof(count));
      std::lock_guard lock(mutex_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      XFlush(display_);
    }
  }

  // Whether any watch needs the window's structure events.
  bool watched(NativeWindow window) const {
    if (held_.contains(window) || containers_.contains(window)) return true;
    return std::ranges::any_of(followers_, [window](const auto& follower) { return follower.second == window; });
  }

  void select(NativeWindow window) { XSelectInput(display_, window, watched(window) ? StructureNotifyMask : NoEventMask); }

  // Whether `window` followed a parent; the parent is no longer watched for it.
  bool unfollow(NativeWindow window) {
    auto found = followers_.find(window);
    if (found == followers_.end()) return false;
    const NativeWindow parent = found->second;
    followers_.erase(found);
    select(parent);
    return true;
  }

  void forget_destroyed(NativeWindow window) {
    held_.erase(window);
    followers_.erase(window);
    std::erase_if(followers_, [window](const auto& follower) { return follower.second == window; });
    if (auto found = containers_.find(window); found != containers_.end()) {
      XUnmapWindow(display_, found->second);
      containers_.erase(found);
    }
  }

  void handle(const XEvent& event) {
    if (event.type == DestroyNotify) {
      forget_destroyed(event.xdestroywindow.window);
      return;
    }
    if (event.type != ConfigureNotify) return;
    const XConfigureEvent& configure = event.xconfigure;
    // A window manager's report, in root coordinates: right about the size.
    for (const auto& [follower, parent] : followers_) {
      if (parent == configure.window) {
        XMoveResizeWindow(display_, follower, 0, 0, static_cast<unsigned>(configure.width),
                          static_cast<unsigned>(configure.height));
      }
    }
    if (configure.send_event) return;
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
  UniqueFd wake_fd_;
  std::map<NativeWindow, HeldGeometry> held_;
  std::map<NativeWindow, NativeWindow> followers_;   // window -> the parent whose size it takes
  std::map<NativeWindow, NativeWindow> containers_;  // player's window -> its container
};

}  // namespace

void hold_placement(NativeWindow window, HeldGeometry geometry) {
  if (Keeper* keeper = Keeper::get(true); keeper != nullptr && window != 0) keeper->hold(window, geometry);
}

void release_placement(NativeWindow window) {
  if (Keeper* keeper = Keeper::get(false); keeper != nullptr && window != 0) keeper->release(window);
}

void follow_parent_size(NativeWindow window, NativeWindow parent) {
  if (Keeper* keeper = Keeper::get(true); keeper != nullptr && window != 0 && parent != 0) {
    keeper->follow(window, parent);
  }
}

void hide_with(NativeWindow container, NativeWindow player) {
  if (Keeper* keeper = Keeper::get(true); keeper != nullptr && container != 0 && player != 0) {
    keeper->hide_with(container, player);
  }
}

}  // namespace orvanta::platform::linux_backend
