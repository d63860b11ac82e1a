// Process entry: logging, the window shell with its plug-ins, the shared
// state, the dispatcher, the setup hook and the built-in description.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/dispatcher.h"
#include "app/exit_stop.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "config/app_context.h"
#include "log.h"
#include "platform/window_shell.h"
#include "state.h"

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

struct ContextThread {
  std::optional<orvanta::config::AppContext> context;
};

void* build_context(void* arg) {
  auto* thread = static_cast<ContextThread*>(arg);
  try {
    thread->context = orvanta::config::generated_context();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed to create the application context: %s\n", error.what());
  }
  return nullptr;
}

// The description is created on a thread with a large stack of its own.
orvanta::config::AppContext context_on_large_stack() {
  ContextThread thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_SIZE);
  pthread_t id;
  if (pthread_create(&id, &attributes, build_context, &thread) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(id, nullptr);
  if (!thread.context) std::exit(101);
  return std::move(*thread.context);
}

}  // namespace

int main() {
  orvanta::log::init_from_env();
  orvanta::log::logger("orvanta_desktop")->info("Orvanta desktop starting");

  orvanta::platform::ShellSetup setup;
  setup.on_second_instance = orvanta::app::on_second_instance;
  setup.command_handler = orvanta::app::dispatch_command;
  setup.setup = orvanta::app::setup_app;
  setup.on_run_event = orvanta::app::on_run_event;
  setup.states.emplace_back(typeid(orvanta::state::AppState), std::make_shared<orvanta::state::AppState>());

  auto built = orvanta::platform::build_app(std::move(setup), context_on_large_stack());
  if (!built) {
    std::fprintf(stderr, "error building Orvanta: %s\n", built.error().c_str());
    std::abort();
  }
  return (*built)->run();
}
