#pragma once
// The child processes of this test process that still run.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

// Live children of this process (zombies excluded); with a name, only the
// children of that name.
inline int live_children(std::string_view name = {}) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (!name.empty() && comm != "(" + std::string(name) + ")") continue;
    if (std::stoi(ppid) == getpid() && state != "Z") ++count;
  }
  return count;
}

}  // namespace test_support
