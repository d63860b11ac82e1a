#pragma once
// The one way onto the UI thread, the thread that runs the window shell's
// loop. One shutdown rule for everything that goes there: once the UI thread
// is closed, posts are dropped and calls fail at once, those already waiting
// included. The backend says which thread that is and how a closure reaches
// its loop.

#include <functional>
#include <memory>
#include <optional>

#include "result.h"

namespace orvanta::platform {

// Implemented by the backend.
bool on_ui_thread();

// Implemented by the backend: queues `closure` for the UI thread's loop.
// False, with the closure dropped, when it cannot.
bool queue_on_ui_thread(std::function<void()> closure);

bool ui_closed();

// Nothing runs on the UI thread from now on.
void close_ui();

// Runs `closure` on the UI thread without waiting; at once when called there.
// False, with the closure dropped, once the UI thread is closed.
bool post(std::function<void()> closure);

namespace detail {
// Runs `work` on the UI thread and waits until it calls `finish` or the UI
// thread closes. On the UI thread itself `work` runs inline and must finish
// before it returns.
Result<void> run_and_wait(std::function<void(std::function<void()> finish)> work);
}  // namespace detail

// Carries out `work` on the UI thread and waits for the value it hands to
// its `done` callback, which may come later from the UI thread's loop.
template <typename T>
Result<T> call_async(std::function<void(std::function<void(Result<T>)> done)> work) {
  auto value = std::make_shared<std::optional<Result<T>>>();
  auto waited = detail::run_and_wait([work = std::move(work), value](std::function<void()> finish) {
    work([value, finish = std::move(finish)](Result<T> result) {
      if (*value) return;
      value->emplace(std::move(result));
      finish();
    });
  });
  if (!waited) return fail(waited.error());
  return std::move(**value);
}

// Carries out `work` on the UI thread and waits for its value.
template <typename T>
Result<T> call(std::function<Result<T>()> work) {
  return call_async<T>([work = std::move(work)](std::function<void(Result<T>)> done) { done(work()); });
}

}  // namespace orvanta::platform
