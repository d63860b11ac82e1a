// A scriptable stand-in for mpv: it serves mpv's JSON IPC on the socket of
// --input-ipc-server and misbehaves on request. Its own flags, given on the
// command line or in FAKE_MPV_FLAGS (blank-separated) when a program starts it:
//   --fake-exit-after=MS      exit on its own after MS milliseconds
//   --fake-exit-code=N        the exit code of every exit (default 0)
//   --fake-ignore-quit        answer "quit" and keep running
//   --fake-no-answer          read requests, answer none
//   --fake-log-line=TEXT      a line for the --log-file (repeatable)
//   --fake-record=PATH        append every request line received to PATH
//   --fake-child-window       create a mapped X11 child window of --wid
//                             (on $DISPLAY) and keep it until exit
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Options {
  std::string ipc_path;
  std::string log_path;
  std::optional<unsigned long> wid;
  std::optional<long> exit_after_ms;
  int exit_code = 0;
  bool ignore_quit = false;
  bool no_answer = false;
  bool child_window = false;
  std::vector<std::string> log_lines;
  std::string record_path;
};

bool take(const std::string& arg, const std::string& name, std::string& value) {
  if (arg.rfind(name + "=", 0) != 0) return false;
  value = arg.substr(name.size() + 1);
  return true;
}

void apply_flag(Options& options, const std::string& arg) {
  std::string value;
  if (take(arg, "--input-ipc-server", value)) options.ipc_path = value;
  else if (take(arg, "--log-file", value)) options.log_path = value;
  else if (take(arg, "--wid", value)) options.wid = std::stoul(value);
  else if (take(arg, "--fake-exit-after", value)) options.exit_after_ms = std::stol(value);
  else if (take(arg, "--fake-exit-code", value)) options.exit_code = std::stoi(value);
  else if (take(arg, "--fake-log-line", value)) options.log_lines.push_back(value);
  else if (take(arg, "--fake-record", value)) options.record_path = value;
  else if (arg == "--fake-ignore-quit") options.ignore_quit = true;
  else if (arg == "--fake-no-answer") options.no_answer = true;
  else if (arg == "--fake-child-window") options.child_window = true;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) apply_flag(options, argv[i]);
  if (const char* flags = std::getenv("FAKE_MPV_FLAGS")) {
    std::istringstream words(flags);
    for (std::string word; words >> word;) apply_flag(options, word);
  }
  return options;
}

int listen_on(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
    std::exit(3);
  }
  return fd;
}

std::string answer(const nlohmann::json& request) {
  const nlohmann::json command = request.is_object() && request.contains("command") ? request["command"] : nlohmann::json::array();
  nlohmann::json reply = {{"error", "success"}};
  if (command.size() >= 2 && command[0] == "get_property") {
    reply["data"] = command[1] == "pause" ? nlohmann::json(false) : nlohmann::json(nullptr);
  }
  return reply.dump() + "\n";
}

struct ChildWindow {
  Display* display = nullptr;
};

ChildWindow create_child_window(unsigned long parent) {
  ChildWindow child;
  child.display = XOpenDisplay(nullptr);
  if (child.display == nullptr) return child;
  Window window = XCreateSimpleWindow(child.display, parent, 0, 0, 320, 180, 0, 0, 0);
  long pid = getpid();
  Atom net_wm_pid = XInternAtom(child.display, "_NET_WM_PID", False);
  XChangeProperty(child.display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(child.display, window);
  XFlush(child.display);
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const auto started = std::chrono::steady_clock::now();

  if (!options.log_path.empty()) {
    std::ofstream log(options.log_path, std::ios::app);
    log << "[fake-mpv] started\n";
    for (const auto& line : options.log_lines) log << line << "\n";
  }
  ChildWindow child;
  if (options.child_window && options.wid) child = create_child_window(*options.wid);

  int listener = options.ipc_path.empty() ? -1 : listen_on(options.ipc_path);
  std::map<int, std::string> clients;  // fd to unread input

  auto finish = [&](int code) {
    if (listener >= 0) unlink(options.ipc_path.c_str());
    if (child.display != nullptr) XCloseDisplay(child.display);
    std::exit(code);
  };

  for (;;) {
    int timeout = -1;
    if (options.exit_after_ms) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      long left = *options.exit_after_ms - elapsed.count();
      if (left <= 0) finish(options.exit_code);
      timeout = static_cast<int>(left);
    }
    std::vector<pollfd> fds;
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    if (child.display != nullptr) fds.push_back({ConnectionNumber(child.display), POLLIN, 0});
    for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), timeout);

    for (const auto& ready : fds) {
      if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (ready.fd == listener) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients[client];
        continue;
      }
      if (child.display != nullptr && ready.fd == ConnectionNumber(child.display)) {
        while (XPending(child.display) > 0) {
          XEvent event;
          XNextEvent(child.display, &event);
        }
        continue;
      }
      char buffer[4096];
      ssize_t count = read(ready.fd, buffer, sizeof(buffer));
      if (count <= 0) {
        close(ready.fd);
        clients.erase(ready.fd);
        continue;
      }
      std::string& pending = clients[ready.fd];
      pending.append(buffer, static_cast<std::size_t>(count));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!options.record_path.empty()) std::ofstream(options.record_path, std::ios::app) << line << "\n";
        auto request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded()) continue;
        const nlohmann::json command = request.is_object() && request.contains("command") ? request["command"] : nlohmann::json::array();
        bool quit = !command.empty() && command[0] == "quit";
        if (quit && !options.ignore_quit) finish(options.exit_code);
        if (options.no_answer) continue;
        std::string reply = answer(request);
        (void)send(ready.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }
}
