#pragma once
// Polling for a condition that another process or thread brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls until the condition holds or the deadline passes; the condition's
// last answer.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace test_support
