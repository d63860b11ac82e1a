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

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls until the condition holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A child process with its own environment; output goes to a file.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const fs::path& output, const fs::path& cwd = fs::current_path(), int extra_fd = -1) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (extra_fd >= 0) ::dup2(extra_fd, 3);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      if (::chdir(cwd.c_str()) != 0) _exit(126);
      for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      _exit(127);
    }
  }
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
  Process& operator=(Process&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    return *this;
  }
  ~Process() { stop(); }

  pid_t pid() const { return pid_; }

  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      return false;
    }
    return true;
  }

  // The exit status once the process has ended by itself, waiting up to the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s) {
    wait_until([&] { return !running(); }, timeout);
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  void stop() {
    if (pid_ <= 0) return;
    if (running()) {
      ::kill(-pid_, SIGTERM);
      if (!wait_until([&] { return !running(); }, 5s)) {
        ::kill(-pid_, SIGKILL);
        wait_until([&] { return !running(); }, 5s);
      }
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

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

// Xvfb on a free display number, with openbox for maximize and fullscreen.
class Display {
 public:
  explicit Display(const fs::path& dir) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    xvfb_ = Process({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                    dir / "xvfb.log", fs::current_path(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe_fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    wm_ = Process({"openbox", "--sm-disable"}, {{"DISPLAY", name_}, {"HOME", dir.string()}}, dir / "openbox.log");
    // The window manager owns the screen once it has set its check window.
    wait_until([&] {
      return std::system(("xprop -display " + name_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window").c_str()) == 0;
    }, 20s);
  }
  const std::string& name() const { return name_; }

 private:
  Process xvfb_;
  Process wm_;
  std::string name_;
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
    process_ = Process({(binary_dir() / "demo-service").string(), "--scenario", scenario, "--media",
                        (binary_dir() / "media").string()},
                       {}, dir / "demo-service.log");
    // Another service on the port would answer for us: make sure it is ours.
    bool answering = wait_until([&] {
      httplib::Client client("127.0.0.1", 3000);
      auto response = client.Get("/test/scenario");
      return response && response->body == scenario;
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
    process_ = Process(argv, env_, log_path());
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
    return Process(argv, env_, output, cwd);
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

// Everything one test needs, torn down in reverse order.
struct Session {
  explicit Session(const std::string& scenario, std::vector<std::string> args = {},
                   std::map<std::string, std::string> env = {})
      : display(dir.path()), service(dir.path(), scenario), client(dir.path(), display.name(), std::move(args), std::move(env)) {
    ::setenv("DISPLAY", display.name().c_str(), 1);
  }
  TempDir dir;
  Display display;
  DemoService service;
  Client client;
};

}  // namespace e2e
