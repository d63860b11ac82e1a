/*
 * Names the platform and architecture, and runs a function on a new thread with a chosen stack
 * size, waiting until it ends.
 */
#include <process.h>

#include "platform/system.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {

const char* os_name() { return "windows"; }

const char* arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

namespace {

// Thread entry: calls the function passed to it by address.
unsigned __stdcall run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& body) {
  // The body is passed by address, which holds only because this call waits below until the thread
  // ends; the flag makes stack_size the reserved size rather than the committed size.
  auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_body,
                                                        const_cast<std::function<void()>*>(&body),
                                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (thread == nullptr) return false;
  // Closes the thread handle on return.
  win32::OwnedHandle owned(thread);
  WaitForSingleObject(thread, INFINITE);
  return true;
}

}  // namespace orvanta::platform
