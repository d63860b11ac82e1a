#pragma once
// This test process as the reaper of its descendants' orphans: a process
// whose parent ends is handed to this one rather than to init, whatever
// launcher stands between the two, so that a test sees what outlived the
// program it ran. A process that its parent reaped never comes here: one
// that does was still running, or not yet reaped, when its parent ended.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/desktop_session.h"

namespace test_support {

// A process that came to this one when its parent ended, reaped.
struct Orphan {
  pid_t pid = 0;
  bool ended_by_itself = false;  // within the deadline; else killed here
  int status = 0;                // its wait status
};

inline std::string describe(const std::vector<Orphan>& orphans) {
  std::ostringstream out;
  out << orphans.size() << " outlived their parent:";
  for (const auto& orphan : orphans) {
    out << " " << orphan.pid << " (";
    if (!orphan.ended_by_itself) out << "still running, killed; ";
    if (WIFSIGNALED(orphan.status)) out << "signal " << WTERMSIG(orphan.status) << ")";
    else out << "exit code " << WEXITSTATUS(orphan.status) << ")";
  }
  return out.str();
}

class ChildSubreaper {
 public:
  // Only the processes started after this hand their orphans here.
  ChildSubreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a child subreaper");
  }

  // The children of this process named `name` (as the system shows it, ended
  // or not) that it did not start itself, each waited for up to the deadline
  // (killed after it) and reaped. A child that this process started is
  // reaped by its owner and left alone.
  static std::vector<Orphan> reap(std::string_view name, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::vector<Orphan> orphans;
    for (pid_t pid : children_named(name)) {
      if (StartedProcesses::get().contains(pid)) continue;
      Orphan orphan{pid};
      orphan.ended_by_itself = wait_until([&] { return ::waitpid(pid, &orphan.status, WNOHANG) == pid; }, deadline);
      if (!orphan.ended_by_itself) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &orphan.status, 0);
      }
      orphans.push_back(orphan);
    }
    return orphans;
  }

 private:
  static std::vector<pid_t> children_named(std::string_view name) {
    std::vector<pid_t> out;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
      std::ifstream file(entry.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // "PID (COMM) STATE PPID ...": the name may hold blanks and parentheses.
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state, parent;
      if (!(rest >> state >> parent) || parent != self) continue;
      if (std::string_view(stat).substr(open + 1, close - open - 1) != name) continue;
      out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return out;
  }
};

}  // namespace test_support
