#pragma once
// Facts about the system the program runs on, and threads the standard
// library cannot make.

#include <cstddef>
#include <functional>

namespace orvanta::platform {

// The operating system's name as the page knows it: "linux", "windows".
const char* os_name();

// The processor family the program was built for: "x86_64", "aarch64", or
// "unknown".
const char* arch_name();

// Runs `body` on a new thread with a stack of `stack_size` bytes and returns
// when it has ended. Returns false when the thread cannot be created.
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& body);

}  // namespace orvanta::platform
