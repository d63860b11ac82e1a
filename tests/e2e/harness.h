#pragma once
// End-to-end harness: a private X display with a window manager, the demo
// service on port 3000 and the real client, each with private folders.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_subreaper.h"
#include "support/desktop_session.h"

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::Process;
using test_support::wait_until;

inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A program with its output appended to `log`.
inline Process start(const std::vector<std::string>& argv, const fs::path& log,
                     const std::map<std::string, std::string>& env = {}, const fs::path& cwd = {}) {
  test_support::ProcessOptions options;
  options.env = env;
  options.cwd = cwd;
  options.log = log;
  return Process(argv, options);
}

inline fs::path binary_dir() { return ORVANTA_BINARY_DIR; }

// A private folder for one test, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvanta-e2e-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0700);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Xvfb with openbox, their logs in the test's folder.
struct Display : test_support::DesktopDisplay {
  explicit Display(const fs::path& dir) : DesktopDisplay("1920x1080x24", dir) {}
};

inline std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// The demo service with a scenario for the page.
class DemoService {
 public:
  DemoService(const fs::path& dir, const std::string& scenario) {
    process_ = start({(binary_dir() / "demo-service").string(), "--scenario", scenario, "--media",
                      (binary_dir() / "media").string()},
                     dir / "demo-service.log");
    // Another service on the port would answer for us: make sure it is ours.
    bool answering = false;
    wait_until([&] {
      httplib::Client client("127.0.0.1", 3000);
      auto response = client.Get("/test/scenario");
      answering = response && response->body == scenario;
      return answering || !process_.running();
    }, 20s);
    if (!answering || !process_.running()) {
      throw std::runtime_error("the demo service did not start on port 3000 (is another one running?)\n" +
                               read_file(dir / "demo-service.log"));
    }
  }

  nlohmann::json reports() {
    httplib::Client client("127.0.0.1", 3000);
    auto response = client.Get("/test/reports");
    if (!response) return nlohmann::json::array();
    return nlohmann::json::parse(response->body, nullptr, false);
  }

  // The value of the first report with this name, waiting for it.
  std::optional<nlohmann::json> report(const std::string& name, std::chrono::milliseconds timeout = 60s) {
    std::optional<nlohmann::json> found;
    wait_until([&] {
      for (const auto& entry : reports()) {
        if (entry.is_object() && entry.value("name", "") == name) {
          found = entry["value"];
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }

 private:
  Process process_;
};

// The real client on the private display with private data and runtime folders.
class Client {
 public:
  Client(const fs::path& dir, const std::string& display, std::vector<std::string> extra_args = {},
         std::map<std::string, std::string> extra_env = {})
      : dir_(dir), display_(display) {
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    env_ = {{"DISPLAY", display},
            {"HOME", dir.string()},
            {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"ORVANTA_LOG_STYLE", "never"}};
    for (auto& [key, value] : extra_env) env_[key] = value;
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_ = start(argv, log_path(), env_);
  }

  static std::string program() { return (binary_dir() / "orvanta-desktop").string(); }
  fs::path log_path() const { return dir_ / "client.log"; }
  std::string log() const { return read_file(log_path()); }
  Process& process() { return process_; }
  const std::map<std::string, std::string>& env() const { return env_; }

  // Another start of the program with the same environment.
  Process start_again(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& output) {
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, output, env_, cwd);
  }

  // The main window's X id, once it is mapped.
  std::string main_window() {
    std::string id;
    wait_until([&] {
      id = run_capture("xdotool search --onlyvisible --pid " + std::to_string(process_.pid()) +
                       " --name '^Orvanta' 2>/dev/null | head -n 1");
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      return !id.empty();
    }, 30s);
    return id;
  }

  std::string xdotool(const std::string& args) const {
    return run_capture("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
  }

 private:
  fs::path dir_;
  std::string display_;
  std::map<std::string, std::string> env_;
  Process process_;
};

// A program that ended by itself with exit status 0, and whose log holds no
// sanitizer report: AddressSanitizer and UndefinedBehaviorSanitizer end a
// process that faults (a use after free, a SEGV) with status 1, and a report
// may come from a thread that goes on. (The sanitizer runs switch leak
// reports off.)
inline ::testing::AssertionResult exited_cleanly(std::optional<int> exit_code, const std::string& log) {
  if (!exit_code) return ::testing::AssertionFailure() << "it did not end by itself in time\n" << log;
  if (*exit_code != 0) return ::testing::AssertionFailure() << "exit status " << *exit_code << "\n" << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos) {
      return ::testing::AssertionFailure() << "a sanitizer report: " << line << "\n" << log;
    }
  }
  return ::testing::AssertionSuccess();
}

// Everything one test needs, torn down in reverse order.
struct Session {
  explicit Session(const std::string& scenario, std::vector<std::string> args = {},
                   std::map<std::string, std::string> env = {})
      : display(dir.path()), service(dir.path(), scenario), client(dir.path(), display.name(), std::move(args), std::move(env)) {
    ::setenv("DISPLAY", display.name().c_str(), 1);
  }
  // First: the client's orphans come to this process only if the client
  // starts after it.
  test_support::ChildSubreaper subreaper;
  TempDir dir;
  Display display;
  DemoService service;
  Client client;
};

}  // namespace e2e
