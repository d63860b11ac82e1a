/*
 * Finds the mpv executable and starts it, and stops the player held in the application's process
 * slot. spawn_mpv rejects a stream address that looks like an option and any IPC endpoint the
 * platform cannot use. It then takes the first existing file among three bundled locations, then
 * among the PATH folders, and hands it to platform::spawn_process. kill_current empties the slot
 * under its lock, asks mpv to quit over IPC, polls the child, and kills it if it is still running.
 */
#include "mpv/process.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "log.h"
#include "mpv/ipc.h"
#include "platform/ipc_transport.h"
#include "platform/mpv_host.h"
#include "runtime/sleep.h"

namespace orvanta::mpv {
namespace {

namespace fs = std::filesystem;

// Uses the non-throwing status call, so a path whose status cannot be read (for example, access
// denied) counts as absent instead of throwing.
bool path_found(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error)) && !error;
}

}  // namespace

Result<platform::ChildProcess> spawn_mpv(const PlayerPaths& paths, const std::vector<std::string>& args) {
  // mpv would read such an address as one of its options.
  if (!args.empty() && args.front().starts_with('-')) {
    return fail(fmt::format("Refusing to start mpv: the stream address begins with \"-\": {}", args.front()));
  }
  // A player that cannot listen on its endpoint never answers the start.
  for (std::string_view arg : args) {
    // Only arguments that start with the IPC server option are checked; the text after that prefix
    // is the endpoint.
    if (!arg.starts_with(IPC_SERVER_OPTION)) continue;
    if (auto usable = platform::check_ipc_endpoint(arg.substr(IPC_SERVER_OPTION.size())); !usable) {
      return fail(fmt::format("Refusing to start mpv: {}", usable.error()));
    }
  }
  auto resources = paths.resource_dir();
  if (!resources) return fail(fmt::format("Cannot resolve resource dir: {}", resources.error()));

  const std::string name = platform::mpv_executable_name();
  // The order decides precedence: the first existing candidate wins. The third entry uses the
  // bundled file name, not the plain executable name.
  const std::array<fs::path, 3> bundled = {
      *resources / name,
      *resources / "binaries" / name,
      fs::path(ORVANTA_PROJECT_DIR) / "binaries" / platform::bundled_mpv_name(),
  };
  std::optional<fs::path> found;
  for (const auto& candidate : bundled) {
    if (path_found(candidate)) {
      found = candidate;
      break;
    }
  }
  if (!found) {
    // PATH is searched only when no bundled copy exists; without a search path the lookup ends
    // here.
    if (auto search_path = platform::executable_search_path()) {
      for (const auto& folder : platform::split_search_path(*search_path)) {
        if (path_found(folder / name)) {
          found = folder / name;
          break;
        }
      }
    }
  }
  if (!found) {
    // The message lists only the three bundled candidates, not the PATH folders that were tried.
    return fail(fmt::format("mpv binary not found. Searched:\n  {}\n  {}\n  {}", bundled[0].string(),
                            bundled[1].string(), bundled[2].string()));
  }

  log::logger(PROCESS_LOG_TARGET)->info("Spawning mpv: {}", found->string());
  auto child = platform::spawn_process(*found, args);
  if (!child) return fail(fmt::format("Failed to spawn mpv: {}", child.error()));
  return std::move(*child);
}

asio::awaitable<void> kill_current(const state::AppState& state, std::function<bool()> wanted) {
  auto slot = state.process;  // keeps the mutex alive across the stop
  auto guard = co_await slot->lock();
  // The check runs only once the lock is held, so it sees the slot as any earlier stop left it;
  // returning here leaves the slot untouched.
  if (wanted && !wanted()) co_return;
  // The slot is empty from here on, even if stopping the player later fails.
  std::optional<state::MpvProcess> record = std::exchange(*guard, std::nullopt);
  if (!record) co_return;

  // Only a successful poll that reports an exit skips the quit; a poll error falls through to the
  // quit request.
  if (auto status = record->child.try_wait(); status && *status) {
    log::logger(PROCESS_LOG_TARGET)
        ->info("mpv already exited before kill_current: {}", platform::exit_status_text(**status));
    co_await runtime::async_sleep(EXIT_SETTLE_DELAY);
    co_return;
  }

  (void)co_await send_command(record->pipe_name, "quit");

  // The quit reply is ignored. Polling then waits up to 8 × 250 ms = 2000 ms for the exit.
  for (int attempt = 1; attempt <= QUIT_POLL_ATTEMPTS; ++attempt) {
    co_await runtime::async_sleep(QUIT_POLL_INTERVAL);
    auto status = record->child.try_wait();
    // A poll error stops the waiting and goes straight to the forced kill.
    if (!status) {
      log::logger(PROCESS_LOG_TARGET)->warn("try_wait error: {}", status.error());
      break;
    }
    if (*status) {
      // The elapsed time is the attempt number times the interval: an exit seen on the third poll
      // logs 750ms.
      log::logger(PROCESS_LOG_TARGET)
          ->info("mpv exited gracefully after {}ms: {}", QUIT_POLL_INTERVAL.count() * attempt,
                 platform::exit_status_text(**status));
      co_await runtime::async_sleep(EXIT_SETTLE_DELAY);
      co_return;
    }
  }

  // Reached after eight polls with the player still running, or after a poll error; the results of
  // the kill and of the wait are both ignored.
  log::logger(PROCESS_LOG_TARGET)->info("mpv did not exit gracefully, force killing");
  (void)record->child.start_kill();
  (void)co_await record->child.wait();
  // Every way out after a stop ends with the same 300 ms pause.
  co_await runtime::async_sleep(EXIT_SETTLE_DELAY);
}

}  // namespace orvanta::mpv
