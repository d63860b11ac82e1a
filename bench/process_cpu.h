#pragma once
// CPU time of a process and of what it started, read from /proc: whether a
// web view has settled after its page loaded, and what a process did while
// it was meant to be idle.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct ProcessCpu {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double cpu_ms = 0;  // user and system
};

inline std::vector<ProcessCpu> every_process() {
  static const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::vector<ProcessCpu> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the name: state, parent, then nine fields before utime and stime.
    std::istringstream fields(stat.substr(close + 2));
    std::string state, skipped;
    ProcessCpu process;
    process.pid = static_cast<pid_t>(std::stol(id));
    process.name = stat.substr(open + 1, close - open - 1);
    fields >> state >> process.parent;
    for (int i = 0; i < 9; ++i) fields >> skipped;
    double user = 0, system = 0;
    fields >> user >> system;
    process.cpu_ms = (user + system) * tick_ms;
    out.push_back(process);
  }
  return out;
}

// The CPU time of `root` and every process below it that `counted` takes
// (all of them when it is empty); the walk goes on below those it leaves out.
inline double tree_cpu_ms(pid_t root, const std::function<bool(const ProcessCpu&)>& counted = {}) {
  const auto processes = every_process();
  std::multimap<pid_t, const ProcessCpu*> children;
  const ProcessCpu* top = nullptr;
  for (const auto& process : processes) {
    children.emplace(process.parent, &process);
    if (process.pid == root) top = &process;
  }
  if (top == nullptr) return 0;
  double total = 0;
  std::vector<const ProcessCpu*> pending{top};
  while (!pending.empty()) {
    const ProcessCpu* process = pending.back();
    pending.pop_back();
    if (process == top || !counted || counted(*process)) total += process->cpu_ms;
    auto [from, to] = children.equal_range(process->pid);
    for (auto it = from; it != to; ++it) pending.push_back(it->second);
  }
  return total;
}

// Settled: two windows in a row in which the processes used less than a
// twentieth of a core (the kernel counts CPU time in ticks of 10 ms, hence
// windows of a second). A web view stays busy for seconds after its page has
// loaded, and the first calls made then would carry that.
class Settling {
 public:
  static constexpr std::chrono::milliseconds WINDOW{1000};
  static constexpr double QUIET_MS = 50;

  explicit Settling(std::function<double()> cpu_ms)
      : cpu_ms_(std::move(cpu_ms)), started_(std::chrono::steady_clock::now()), last_(cpu_ms_()) {}

  // One look, a window after the last.
  bool look() {
    const double now = cpu_ms_();
    quiet_windows_ = now - last_ < QUIET_MS ? quiet_windows_ + 1 : 0;
    last_ = now;
    return quiet_windows_ >= 2;
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

 private:
  std::function<double()> cpu_ms_;
  std::chrono::steady_clock::time_point started_;
  double last_ = 0;
  int quiet_windows_ = 0;
};

// Waits until the processes have settled or the deadline has passed; the
// seconds it took, negative when they never settled.
inline double wait_until_settled(std::function<double()> cpu_ms, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  Settling settling(std::move(cpu_ms));
  for (;;) {
    std::this_thread::sleep_for(Settling::WINDOW);
    if (settling.look()) return settling.seconds();
    if (settling.seconds() > static_cast<double>(deadline.count())) return -settling.seconds();
  }
}

}  // namespace bench
