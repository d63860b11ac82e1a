#pragma once
// The one way onto the UI thread, the thread that runs the shell's message
// loop. One shutdown rule for everything that goes there: once the UI thread
// is closed, posts are dropped and calls fail at once, those already waiting
// included.

#include <functional>
#include <memory>
#include <optional>

#include "result.h"

namespace orvanta::platform::win32 {

// Makes the calling thread the UI thread: posts reach it through a
// message-only window of its own, run by its message loop.
Result<void> serve_ui_from_this_thread();

bool on_ui_thread();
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
// its `done` callback, which may come later from the message loop.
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

}  // namespace orvanta::platform::win32
