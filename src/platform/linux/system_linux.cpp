/*
 * Reports the OS and architecture names fixed at compile time. Runs a callable on a new pthread
 * with a chosen stack size and blocks until it returns.
 */
#include <pthread.h>

#include "platform/system.h"

namespace orvanta::platform {

const char* os_name() { return "linux"; }

const char* arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

namespace {

// Passes the std::function through pthread's void* argument.
void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // A size that pthread rejects leaves the default stack size in the attributes.
  pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t id;
  int created = pthread_create(&id, &attributes, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (created != 0) return false;
  // The join keeps `body` alive for the whole run of the thread.
  pthread_join(id, nullptr);
  return true;
}

}  // namespace orvanta::platform
