#pragma once
// What the desktop tests share: polling for a condition (wait_until.h), child
// processes that end with their owner, and a private X display with a window manager.
// No X11 header here: its macros (None, Bool, ...) clash with gtest's names.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait_until.h"

namespace test_support {

// Every process started here and not yet reaped, for an end of this process
// that runs no destructor.
class StartedProcesses {
 public:
  static StartedProcesses& get() {
    static StartedProcesses* list = new StartedProcesses();  // in use until the very end of the process
    return *list;
  }
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase(pids_, pid);
  }
  bool contains(pid_t pid) {
    std::lock_guard lock(mutex_);
    return std::find(pids_.begin(), pids_.end(), pid) != pids_.end();
  }
  // SIGKILL to each with its group.
  void kill_all() {
    std::lock_guard lock(mutex_);
    for (pid_t pid : pids_) ::kill(-pid, SIGKILL);
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

// How a child process starts.
struct ProcessOptions {
  std::map<std::string, std::string> env;  // set over this process's environment
  std::filesystem::path cwd;               // empty: this process's
  std::filesystem::path log;               // output appended here; empty: output goes nowhere
  bool capture_output = false;             // standard output kept for read_line instead
  int descriptor_3 = -1;                   // handed on as the child's descriptor 3
};

// A child process in a process group of its own, stopped with its group when
// dropped, and killed by the system when the thread that started it ends.
class Process {
 public:
  Process() = default;
  explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
    int out[2] = {-1, -1};
    if (options.capture_output && ::pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) become(args, env, options, out[1], parent);
    if (pid_ > 0) StartedProcesses::get().add(pid_);
    if (options.capture_output) {
      ::close(out[1]);
      output_ = out[0];
    }
  }
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        status_(other.status_),
        output_(std::exchange(other.output_, -1)),
        pending_(std::move(other.pending_)) {}
  Process& operator=(Process&& other) noexcept {
    stop();
    close_output();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    output_ = std::exchange(other.output_, -1);
    pending_ = std::move(other.pending_);
    return *this;
  }
  ~Process() {
    stop();
    close_output();
  }

  pid_t pid() const { return pid_; }

  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      StartedProcesses::get().remove(pid_);
      return false;
    }
    return true;
  }

  // The exit status once the process has ended by itself, waiting up to the
  // deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    wait_until([&] { return !running(); }, deadline);
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  // The wait status once the process has ended, by itself or by a signal,
  // waiting up to the deadline.
  std::optional<int> wait_status(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    wait_until([&] { return !running(); }, deadline);
    return status_;
  }

  // SIGTERM to the group, SIGKILL when that is not enough; then reaped.
  void stop() {
    if (pid_ <= 0) return;
    if (running()) {
      ::kill(-pid_, SIGTERM);
      if (!wait_until([&] { return !running(); }, std::chrono::seconds(5))) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
        StartedProcesses::get().remove(pid_);
      }
    }
    pid_ = -1;
  }

  // The next line of captured output, without its line feed; nothing at its
  // end or when none comes within a generous deadline.
  std::optional<std::string> read_line() {
    if (output_ < 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      if (auto line_end = pending_.find('\n'); line_end != std::string::npos) {
        std::string line = pending_.substr(0, line_end);
        pending_.erase(0, line_end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[512];
      const ssize_t count = ::read(output_, buffer, sizeof(buffer));
      if (count <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // Reads lines until one satisfies `wanted`; false at the end of output.
  bool read_until(const std::function<bool(const std::string&)>& wanted, std::vector<std::string>* seen = nullptr) {
    while (auto line = read_line()) {
      if (seen != nullptr) seen->push_back(*line);
      if (wanted(*line)) return true;
    }
    return false;
  }

 private:
  // In the child, between fork and exec: only calls that are safe there.
  [[noreturn]] static void become(const std::vector<char*>& args, const std::vector<std::string>& env,
                                  const ProcessOptions& options, int captured_output, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(126);  // the parent ended before the line above
    const int quiet = ::open("/dev/null", O_RDWR);
    const int log = options.log.empty() ? quiet : ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(quiet, STDIN_FILENO);
    ::dup2(captured_output >= 0 ? captured_output : log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    if (options.descriptor_3 == 3) {
      ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (options.descriptor_3 >= 0) {
      ::dup2(options.descriptor_3, 3);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    ::execvp(args[0], args.data());
    _exit(127);
  }

  void close_output() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  int output_ = -1;
  std::string pending_;  // read, not yet handed out
};

// A private X display: Xvfb on a display number it picks itself, with
// openbox for maximize and fullscreen. The constructor throws when either
// does not come up, having stopped what it started.
class DesktopDisplay {
 public:
  // `screen` as WIDTHxHEIGHTxDEPTH; `folder` for the logs and the window
  // manager's home, or empty for neither.
  DesktopDisplay(const std::string& screen, const std::filesystem::path& folder) {
    auto log = [&](const char* name) { return folder.empty() ? std::filesystem::path() : folder / name; };
    int from_server[2];
    if (::pipe2(from_server, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for Xvfb");
    ProcessOptions server;
    server.log = log("xvfb.log");
    server.descriptor_3 = from_server[1];
    server_ = Process({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, server);
    ::close(from_server[1]);
    name_ = ":" + display_number(from_server[0]);

    ProcessOptions manager;
    manager.env["DISPLAY"] = name_;
    if (!folder.empty()) manager.env["HOME"] = folder.string();
    manager.log = log("openbox.log");
    window_manager_ = Process({"openbox", "--sm-disable"}, manager);
    // The window manager owns the screen once it has set its check window.
    const std::string check = "xprop -display " + name_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window";
    bool managed = false;
    wait_until([&] {
      managed = std::system(check.c_str()) == 0;
      return managed || !window_manager_.running();
    });
    if (!managed) throw std::runtime_error("openbox did not start on " + name_ + "\n" + read_log(log("openbox.log")));
  }

  // As DISPLAY names it: ":N".
  const std::string& name() const { return name_; }

 private:
  // The display number Xvfb writes once it accepts clients.
  static std::string display_number(int from_server) {
    std::string number;
    char c = 0;
    while (::read(from_server, &c, 1) == 1 && c != '\n') number += c;
    ::close(from_server);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    return number;
  }

  static std::string read_log(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  Process server_;
  Process window_manager_;
  std::string name_;
};

}  // namespace test_support
