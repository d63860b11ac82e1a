#pragma once
// A child process started with its standard streams on the null device.
// One backend per OS (linux/child_process_posix.cpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "result.h"

namespace orvanta::platform {

// How a child ended: with an exit code, or (POSIX only) by a signal.
struct ExitStatus {
  std::optional<std::uint32_t> code;
  std::optional<int> signal;
  bool operator==(const ExitStatus&) const = default;
};

// "exit code: {}" in decimal, in lowercase hexadecimal with "0x" when the
// code's top bit is set; "signal: {}" for a process ended by a signal.
std::string exit_status_text(const ExitStatus& status);

// The status as a log line shows it in full: "ExitStatus(ExitStatus(1))".
std::string exit_status_debug(const ExitStatus& status);

// The handle of a started process. Dropping it neither kills the process nor
// waits for it. Use from one task at a time.
class ChildProcess {
 public:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  std::uint32_t id() const;

  // The exit status once the process has ended, nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();

  // Asks the system to terminate the process at once (SIGKILL; TerminateProcess
  // with exit code 1 on Windows).
  Result<void> start_kill();

  // Suspends the calling task until the process has ended; blocks no thread.
  asio::awaitable<Result<ExitStatus>> wait();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts `program` with `args` (without the program name); standard input,
// output and error on the null device; environment and working directory
// inherited. The error is the system's text.
Result<ChildProcess> spawn_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

}  // namespace orvanta::platform
