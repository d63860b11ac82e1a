#include "platform/linux/ui_thread_gtk.h"

#include <glib.h>

#include <atomic>

namespace orvanta::platform {
namespace {

std::atomic<std::thread::id> ui_thread_id;

}  // namespace

void linux_backend::serve_ui_from(std::thread::id thread) { ui_thread_id = thread; }

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread_id.load(); }

// An idle source, not an invoke: an invoke would run the closure on the
// calling thread while no thread runs the loop yet, as during start-up.
bool queue_on_ui_thread(std::function<void()> closure) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(closure)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace orvanta::platform
