// Process entry: logging, the window shell with its plug-ins, the shared
// state, the dispatcher, the setup hook and the built-in description.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/dispatcher.h"
#include "app/exit_stop.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "config/app_context.h"
#include "log.h"
#include "platform/system.h"
#include "platform/window_shell.h"
#include "state.h"

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

// The description is created on a thread with a large stack of its own.
orvanta::config::AppContext context_on_large_stack() {
  std::optional<orvanta::config::AppContext> context;
  bool ran = orvanta::platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK_SIZE, [&context] {
    try {
      context = orvanta::config::generated_context();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "failed to create the application context: %s\n", error.what());
    }
  });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  if (!context) std::exit(101);
  return std::move(*context);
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
