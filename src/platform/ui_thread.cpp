#include "platform/ui_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace orvanta::platform {
namespace {

constexpr const char* CLOSED = "the window shell has closed";

std::atomic<bool> closed = false;

// Every waiting call waits here, for its own answer or for the close.
std::mutex wait_mutex;
std::condition_variable wait_changed;

}  // namespace

bool ui_closed() { return closed; }

void close_ui() {
  {
    std::lock_guard lock(wait_mutex);
    closed = true;
  }
  wait_changed.notify_all();
}

bool post(std::function<void()> closure) {
  if (closed) return false;
  if (on_ui_thread()) {
    closure();
    return true;
  }
  // Always queued for the loop: running it here would run it on the calling
  // thread while no thread runs the loop yet, as during start-up.
  return queue_on_ui_thread(std::move(closure));
}

Result<void> detail::run_and_wait(std::function<void(std::function<void()> finish)> work) {
  if (closed) return fail(CLOSED);
  auto finished = std::make_shared<bool>(false);  // under wait_mutex
  auto finish = [finished] {
    {
      std::lock_guard lock(wait_mutex);
      *finished = true;
    }
    wait_changed.notify_all();
  };
  if (on_ui_thread()) {
    work(finish);
    std::lock_guard lock(wait_mutex);
    if (!*finished) return fail("asynchronous window operation cannot be awaited on the UI thread");
    return {};
  }
  if (!post([work = std::move(work), finish] { work(finish); })) return fail(CLOSED);
  std::unique_lock lock(wait_mutex);
  wait_changed.wait(lock, [&] { return *finished || closed; });
  if (!*finished) return fail(CLOSED);
  return {};
}

}  // namespace orvanta::platform
