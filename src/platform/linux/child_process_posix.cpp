// Child processes on Linux: fork and exec, then a pidfd for the exit. The pidfd
// reaps exactly this child (waitid P_PIDFD) and Asio watches it for the
// awaitable wait, so no thread blocks and a recycled pid is never touched.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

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

namespace {

// Children are forked by one thread that lives as long as the process: the
// parent-death signal follows the thread that forked, not the process, and
// the threads that ask for a child may end sooner.
class ForkThread {
 public:
  static ForkThread& get() {
    static ForkThread* thread = new ForkThread();  // in use until the process ends
    return *thread;
  }

  // Runs `job` on the fork thread and waits for it.
  Result<pid_t> run(std::function<Result<pid_t>()> job) {
    std::packaged_task<Result<pid_t>()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  ForkThread() {
    // The thread takes no signals, and its children start with all of them
    // held until their dispositions are the default ones.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { serve(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      auto task = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Result<pid_t>()>> jobs_;
};

// What the child needs, made before the fork: after it only async-signal-safe
// calls are allowed.
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int null_in = -1;
  int null_out = -1;
  pid_t parent = 0;
  int report = -1;  // the exec's error goes here; closed by a successful exec
};

// Signals that the program itself may have set to be ignored.
constexpr int RESET_SIGNALS[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// For kernels without close_range's flag: the descriptors from 3 up that
// are open, as /proc lists them, made close-on-exec. Only calls that are
// safe between fork and exec; the limit on descriptors can be 2^30, far too
// many to walk one by one.
void mark_open_descriptors_cloexec() {
  const int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  alignas(struct dirent64) char buffer[4096];
  for (;;) {
    const ssize_t count = getdents64(listing, buffer, sizeof buffer);
    if (count <= 0) break;
    for (ssize_t at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* digit = entry->d_name;
      if (*digit == '\0') continue;
      for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
      if (*digit == '\0' && fd >= 3 && fd != listing) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  close(listing);
}

[[noreturn]] void exec_child(const ExecPlan& plan) {
  // Ends with the program, however it ends; a program already gone before
  // this took effect has a new parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != plan.parent) _exit(127);
  if (dup2(plan.null_in, 0) < 0 || dup2(plan.null_out, 1) < 0 || dup2(plan.null_out, 2) < 0) _exit(127);
  // No descriptor of the program's beyond the standard three reaches the
  // child: its sockets and those of its libraries are not all close-on-exec.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_open_descriptors_cloexec();
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal : RESET_SIGNALS) sigaction(signal, &defaults, nullptr);
  // Handlers of the program's own would run here until the exec.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      sigaction(signal, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program, plan.argv, plan.envp);
  const int error = errno;
  (void)!write(plan.report, &error, sizeof error);
  _exit(127);
}

// `fd` moved above the standard three, close-on-exec. Where the program has
// closed one of those, a new descriptor takes its number, and the child's
// dup2 onto that same number would leave it close-on-exec: the child would
// start without it.
UniqueFd above_standard(UniqueFd fd) {
  if (!fd || fd.get() > 2) return fd;
  return UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// Forks and execs on the calling thread; the child's pid, or the fork's or
// the exec's error.
Result<pid_t> fork_and_exec(ExecPlan plan) {
  UniqueFd null_in = above_standard(UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)));
  UniqueFd null_out = above_standard(UniqueFd(open("/dev/null", O_WRONLY | O_CLOEXEC)));
  int report[2] = {-1, -1};
  if (!null_in || !null_out || pipe2(report, O_CLOEXEC) != 0) return fail(system_text(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  plan.null_in = null_in.get();
  plan.null_out = null_out.get();
  plan.report = report_write.get();
  plan.parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) return fail(system_text(errno));
  if (pid == 0) exec_child(plan);
  report_write.reset();
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    waitpid(pid, nullptr, 0);
    return fail(system_text(error));
  }
  return pid;
}

}  // namespace

Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  sweep_orphans();

  std::string program_text = program.string();
  std::vector<std::string> owned(args);
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto started = ForkThread::get().run([&]() -> Result<pid_t> {
    return fork_and_exec(ExecPlan{.program = program_text.c_str(), .argv = argv.data(), .envp = environ});
  });
  if (!started) return fail(started.error());
  const pid_t pid = *started;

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
