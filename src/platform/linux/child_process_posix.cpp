// Child processes on Linux: posix_spawn, then a pidfd for the exit. The pidfd
// reaps exactly this child (waitid P_PIDFD) and Asio watches it for the
// awaitable wait, so no thread blocks and a recycled pid is never touched.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/child_process.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace orvanta::platform {
namespace {

using linux_backend::UniqueFd;

std::string system_text(int error) { return std::strerror(error); }

// Children whose handle was dropped before they were reaped: swept without
// waiting at each start and each drop, so no zombie outlives the next one.
std::mutex orphans_mutex;
std::vector<UniqueFd> orphans;

bool reaped_now(const UniqueFd& pidfd) {
  siginfo_t info{};
  int done = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
  return done != 0 || info.si_pid != 0;  // an error (ECHILD) means nothing is left to reap
}

void sweep_orphans() {
  std::lock_guard lock(orphans_mutex);
  std::erase_if(orphans, reaped_now);
}

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = 0;
  UniqueFd pidfd;
  std::optional<ExitStatus> status;  // once reaped

  // An unreaped child is left to the sweep.
  ~Impl() {
    if (!pidfd || status) return;
    {
      std::lock_guard lock(orphans_mutex);
      orphans.push_back(std::move(pidfd));
    }
    sweep_orphans();
  }

  Result<std::optional<ExitStatus>> poll() {
    if (status) return status;
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) != 0) {
      return fail(system_text(errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    if (info.si_code == CLD_EXITED) {
      status = ExitStatus{.code = static_cast<std::uint32_t>(info.si_status), .signal = std::nullopt};
    } else {
      status = ExitStatus{.code = std::nullopt, .signal = info.si_status};
    }
    return status;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const { return static_cast<std::uint32_t>(impl_->pid); }

Result<std::optional<ExitStatus>> ChildProcess::try_wait() { return impl_->poll(); }

Result<void> ChildProcess::start_kill() {
  if (impl_->status) return fail("the process has already been reaped");
  if (syscall(SYS_pidfd_send_signal, impl_->pidfd.get(), SIGKILL, nullptr, 0) != 0) return fail(system_text(errno));
  return {};
}

asio::awaitable<Result<ExitStatus>> ChildProcess::wait() {
  for (;;) {
    auto polled = impl_->poll();
    if (!polled) co_return fail(polled.error());
    if (*polled) co_return **polled;
    // A duplicate, so that the watcher may close its own descriptor.
    int watched = fcntl(impl_->pidfd.get(), F_DUPFD_CLOEXEC, 0);
    if (watched < 0) co_return fail(system_text(errno));
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, watched);
    auto [error] = co_await watch.async_wait(asio::posix::descriptor_base::wait_read,
                                             asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return fail(error.message());
  }
}

Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  sweep_orphans();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // Runtime threads block every signal; the child starts with none blocked
  // and the usual dispositions.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> owned(args);
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(system_text(spawned));

  UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    int error = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return fail(system_text(error));
  }
  fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->pid = pid;
  impl->pidfd = std::move(pidfd);
  return ChildProcess(std::move(impl));
}

}  // namespace orvanta::platform
