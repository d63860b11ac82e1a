// A scriptable stand-in for mpv: it serves mpv's JSON IPC on the socket (the
// named pipe on Windows) of --input-ipc-server and misbehaves on request. Its own flags, given on the
// command line or in FAKE_MPV_FLAGS (blank-separated) when a program starts it:
//   --fake-exit-after=MS      exit on its own after MS milliseconds
//   --fake-exit-code=N        the exit code of every exit (default 0)
//   --fake-ignore-quit        answer "quit" and keep running
//   --fake-silent-quit        leave "quit" unanswered and keep running
//   --fake-no-answer          read requests, answer none
//   --fake-no-ipc             serve no IPC at all: every connection is refused
//   --fake-log-line=TEXT      a line for the --log-file (repeatable)
//   --fake-record=PATH        append every request line received to PATH
//   --fake-child-window       create a mapped child window of --wid (X11 on
//                             $DISPLAY, or Win32) and keep it until exit
#if defined(_WIN32)
#include <windows.h>

#include <thread>
#else
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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
  bool silent_quit = false;
  bool no_answer = false;
  bool no_ipc = false;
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
  else if (arg == "--fake-silent-quit") options.silent_quit = true;
  else if (arg == "--fake-no-answer") options.no_answer = true;
  else if (arg == "--fake-no-ipc") options.no_ipc = true;
  else if (arg == "--fake-child-window") options.child_window = true;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) apply_flag(options, argv[i]);
  if (const char* flags = std::getenv("FAKE_MPV_FLAGS")) {
    std::istringstream words(flags);
    for (std::string word; words >> word;) apply_flag(options, word);
  }
  if (options.no_ipc) options.ipc_path.clear();
  return options;
}

std::string answer(const nlohmann::json& request) {
  const nlohmann::json command = request.is_object() && request.contains("command") ? request["command"] : nlohmann::json::array();
  nlohmann::json reply = {{"error", "success"}};
  if (command.size() >= 2 && command[0] == "get_property") {
    reply["data"] = command[1] == "pause" ? nlohmann::json(false) : nlohmann::json(nullptr);
  }
  return reply.dump() + "\n";
}

// One request line: recorded, then answered unless told not to. True when
// the line asks the fake to quit.
bool handle_line(const Options& options, const std::string& line, std::string& reply) {
  reply.clear();
  if (!options.record_path.empty()) std::ofstream(options.record_path, std::ios::app) << line << "\n";
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded()) return false;
  const nlohmann::json command = request.is_object() && request.contains("command") ? request["command"] : nlohmann::json::array();
  bool quit = !command.empty() && command[0] == "quit";
  if (quit && options.silent_quit) return false;
  if (quit && !options.ignore_quit) return true;
  if (!options.no_answer) reply = answer(request);
  return false;
}

void write_log(const Options& options) {
  if (options.log_path.empty()) return;
  std::ofstream log(options.log_path, std::ios::app);
  log << "[fake-mpv] started\n";
  for (const auto& line : options.log_lines) log << line << "\n";
}

#if defined(_WIN32)

// Each client of the pipe on a thread of its own.
void serve_client(const Options& options, HANDLE pipe) {
  std::string pending;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
    pending.append(buffer, count);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::string reply;
      if (handle_line(options, line, reply)) ExitProcess(static_cast<UINT>(options.exit_code));
      DWORD written = 0;
      if (!reply.empty()) WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    }
  }
  CloseHandle(pipe);
}

void serve_pipe(const Options& options) {
  const std::wstring name(options.ipc_path.begin(), options.ipc_path.end());
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) ExitProcess(3);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    std::thread(serve_client, std::cref(options), pipe).detach();
  }
}

HWND create_child_window(HWND parent) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = L"fake-mpv-video";
  RegisterClassW(&window_class);
  return CreateWindowExW(0, window_class.lpszClassName, L"fake-mpv", WS_CHILD | WS_VISIBLE, 0, 0, 320, 180, parent,
                         nullptr, window_class.hInstance, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const auto started = std::chrono::steady_clock::now();
  write_log(options);
  if (options.child_window && options.wid) create_child_window(reinterpret_cast<HWND>(*options.wid));
  if (!options.ipc_path.empty()) std::thread(serve_pipe, std::cref(options)).detach();

  // The window's messages until the exit time, if any.
  for (;;) {
    DWORD timeout = INFINITE;
    if (options.exit_after_ms) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      long left = *options.exit_after_ms - elapsed.count();
      if (left <= 0) ExitProcess(static_cast<UINT>(options.exit_code));
      timeout = static_cast<DWORD>(left);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout, QS_ALLINPUT);
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
  }
}

#else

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

  write_log(options);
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
        std::string reply;
        if (handle_line(options, line, reply)) finish(options.exit_code);
        if (!reply.empty()) (void)send(ready.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }
}

#endif
