// The desktop a test sets up is taken down again when the set-up fails part
// way: no display server or window manager outlives a session that threw.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "demo-service/listen_queue.h"
#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

struct ChildProcess {
  pid_t pid;
  std::string name;
};

// The processes whose parent is this test, from /proc.
std::vector<ChildProcess> own_children() {
  std::vector<ChildProcess> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = e2e::read_file(entry.path() / "stat");
    // pid (name) state ppid ...; the name may hold spaces and parentheses.
    const auto name_start = stat.find('(');
    const auto name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid()) continue;
    children.push_back({std::stoi(stat), stat.substr(name_start + 1, name_end - name_start - 1)});
  }
  return children;
}

bool is_own_child(pid_t pid) {
  for (const auto& child : own_children()) {
    if (child.pid == pid) return true;
  }
  return false;
}

}  // namespace

// Another service holds port 3000, so the demo service cannot start and the
// session throws after its display and window manager came up. The other
// service notes this test's children when the session asks it for its
// scenario: the display server and the window manager are among them then,
// and gone once the session has thrown.
TEST(SessionEndToEnd, FailedSetUpEndsTheDisplayAndTheWindowManager) {
  std::mutex mutex;
  std::map<pid_t, std::string> seen;
  httplib::Server other;
  other.Get("/test/scenario", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex);
    for (const auto& child : own_children()) {
      if (child.name == "Xvfb" || child.name == "openbox") seen[child.pid] = child.name;
    }
    response.set_content("another service", "text/plain");
  });
  // As the demo service binds: free of an earlier run's closing connections,
  // and never sharing the port.
  ASSERT_EQ(demo_service::bind_with_queue(other, "127.0.0.1", 3000, SOMAXCONN), 3000) << "port 3000 is taken";
  std::thread serving([&] { other.listen_after_bind(); });

  EXPECT_THROW(e2e::Session("idle"), std::runtime_error);
  other.stop();
  serving.join();

  std::lock_guard lock(mutex);
  auto started = [&](const std::string& name) {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& child) { return child.second == name; });
  };
  ASSERT_TRUE(started("Xvfb") && started("openbox")) << "the session asked no one for its scenario on a full desktop";
  for (const auto& [pid, name] : seen) EXPECT_FALSE(is_own_child(pid)) << name << " " << pid << " is left";
}
