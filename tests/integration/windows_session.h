#pragma once
// A desktop for the native-window tests: a private Xvfb display with a
// window manager, GTK's event loop on a UI thread of its own, a main window
// like the shell's (a toplevel whose web view is a native X child), and child
// processes that put windows into it. The test body plays the worker thread.

// gtest first: X11's macros (None, Bool, ...) clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/ui_thread_gtk.h"
#include "platform/window_shell.h"

namespace orvanta::testing {

using platform::NativeWindow;

// Polls until `ready` holds or a generous deadline passes.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// Every child this process started, for the hurried end below.
inline std::vector<pid_t>& started_children() {
  static std::vector<pid_t> pids;
  return pids;
}

// A child process; killed and reaped when dropped. Its standard output can
// be read line by line.
class Child {
 public:
  // Ends with this process too. Without captured output its output goes
  // nowhere, so that it holds no pipe of the test runner.
  Child(const std::vector<std::string>& argv, bool capture_output) {
    int out[2] = {-1, -1};
    if (capture_output && pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(capture_output ? out[1] : quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) started_children().push_back(pid_);
    if (capture_output) {
      close(out[1]);
      output_ = out[0];
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      std::erase(started_children(), pid_);
    }
    if (output_ >= 0) close(output_);
  }

  pid_t pid() const { return pid_; }

  // The next line of output, without its line feed; nothing at its end or
  // when none comes within a generous deadline.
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
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[512];
      const ssize_t count = read(output_, buffer, sizeof(buffer));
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
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;  // read, not yet handed out
};

// Runs `work` on the UI thread and waits for it.
template <typename T>
T on_ui(std::function<T()> work) {
  auto done = platform::linux_backend::call<T>([&work]() -> Result<T> { return work(); });
  if (!done) throw std::runtime_error(done.error());
  return std::move(*done);
}

inline void on_ui_void(std::function<void()> work) {
  on_ui<int>([&] {
    work();
    return 0;
  });
}

// One per process: the display, the window manager and the UI thread.
class Desktop {
 public:
  static Desktop& get() {
    static Desktop* desktop = new Desktop();  // lives until the process ends
    return *desktop;
  }

  bool ok() const { return ok_; }
  Display* x() const { return display_; }  // the test's own connection; test thread only

 private:
  Desktop() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                                              "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                    false);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;

    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, false);
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    if (!wait_until([&] {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0, remaining = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type, &format,
                             &items, &remaining, &data);
          if (data != nullptr) XFree(data);
          return items == 1;
        })) {
      return;
    }

    std::promise<void> started;
    ui_ = new std::thread([&started] {
      platform::linux_backend::serve_ui_from(std::this_thread::get_id());
      gtk_init(nullptr, nullptr);
      g_idle_add(
          [](gpointer data) -> gboolean {
            static_cast<std::promise<void>*>(data)->set_value();
            return G_SOURCE_REMOVE;
          },
          &started);
      gtk_main();
    });
    started.get_future().wait();
    ok_ = true;
  }

  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> wm_;
  std::thread* ui_ = nullptr;
  Display* display_ = nullptr;
  bool ok_ = false;
};

// WebKit aborts in its static destructors when the process ends while its
// threads still run; the process ends before them, with the tests' outcome.
inline void end_before_webkit_teardown() {
  std::fflush(nullptr);
  static int outcome = ::testing::UnitTest::GetInstance()->Passed() ? 0 : 1;
  // A thread that finds the display gone ends the process too, with the
  // same outcome rather than Xlib's or GDK's failure.
  XSetIOErrorHandler([](Display*) -> int { _exit(outcome); });
  // No destructor runs after _exit: end the display and window manager here.
  for (pid_t pid : started_children()) kill(pid, SIGKILL);
  _exit(outcome);
}

// A main window like the shell's: a toplevel holding a web view whose window
// is a native X child. Made and destroyed on the UI thread.
class MainWindow {
 public:
  MainWindow(int width = 800, int height = 600) {
    on_ui_void([&] {
      window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_default_size(window_, width, height);
      webview_ = GTK_WIDGET(webkit_web_view_new());
      gtk_container_add(GTK_CONTAINER(window_), webview_);
      gtk_widget_show_all(GTK_WIDGET(window_));
      gdk_window_ensure_native(gtk_widget_get_window(webview_));
      xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_)));
      webview_xid_ = gdk_x11_window_get_xid(gtk_widget_get_window(webview_));
    });
    // After WebKit's own exit handlers, so that this one runs first.
    static const bool registered = std::atexit(end_before_webkit_teardown) == 0;
    (void)registered;
  }
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() {
    on_ui_void([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
  }

  NativeWindow xid() const { return xid_; }
  NativeWindow webview_xid() const { return webview_xid_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* webview() const { return WEBKIT_WEB_VIEW(webview_); }

  bool webview_mapped() {
    return on_ui<bool>([this] { return gtk_widget_get_mapped(webview_) != FALSE; });
  }

  // A page of one colour (CSS), for screenshots: what the window shows
  // where no video is.
  void paint_page(const std::string& colour) {
    on_ui_void([&] {
      const std::string html = "<html><body style='margin:0;background:" + colour + "'></body></html>";
      webkit_web_view_load_html(webview(), html.c_str(), nullptr);
    });
  }

  // The text of a script's result in the page; nothing when it fails or
  // takes too long.
  std::optional<std::string> run_script(const std::string& script) {
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = result->get_future();
    on_ui_void([&] {
      webkit_web_view_evaluate_javascript(
          webview(), script.c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* async, gpointer data) {
            auto* promise = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
            std::optional<std::string> text;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr)) {
              char* chars = jsc_value_to_string(value);
              text = chars;
              g_free(chars);
              g_object_unref(value);
            }
            (*promise)->set_value(text);
            delete promise;
          },
          new std::shared_ptr<std::promise<std::optional<std::string>>>(result));
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Moves or sizes the window as a person would, through the window manager.
  void move(int x, int y) {
    on_ui_void([&] { gtk_window_move(window_, x, y); });
  }
  void resize(int width, int height) {
    on_ui_void([&] { gtk_window_resize(window_, width, height); });
  }

 private:
  GtkWindow* window_ = nullptr;
  GtkWidget* webview_ = nullptr;
  NativeWindow xid_ = 0;
  NativeWindow webview_xid_ = 0;
};

struct Geometry {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  int map_state = IsUnmapped;
  bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y << " map=" << g.map_state;
}

inline Geometry geometry(Display* display, NativeWindow window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return {};
  return {attributes.x, attributes.y, static_cast<unsigned>(attributes.width),
          static_cast<unsigned>(attributes.height), attributes.map_state};
}

// Where `window` is shown inside `parent`: the geometry of the direct child
// of `parent` that holds it (the window itself, or a window around it).
inline Geometry placement_in(Display* display, NativeWindow parent, NativeWindow window) {
  for (;;) {
    ::Window root = 0, up = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &up, &children, &count) == 0) return {};
    if (children != nullptr) XFree(children);
    if (up == parent) return geometry(display, window);
    if (up == root || up == 0) return {};
    window = up;
  }
}

// The children of a window, bottom first, from the test's own connection.
inline std::vector<NativeWindow> stacking(Display* display, NativeWindow parent) {
  ::Window root = 0, parent_of = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &parent_of, &children, &count) == 0) return {};
  std::vector<NativeWindow> result(children, children + count);
  if (children != nullptr) XFree(children);
  return result;
}

// The window manager's active window; 0 when it names none.
inline NativeWindow active_window(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                     False, XA_WINDOW, &type, &format, &items, &remaining, &data);
  NativeWindow active = items == 1 ? *reinterpret_cast<unsigned long*>(data) : 0;
  if (data != nullptr) XFree(data);
  return active;
}

// The window that holds the input focus.
inline NativeWindow input_focus(Display* display) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

inline std::string fake_mpv_path() { return std::string(ORVANTA_BINARY_DIR) + "/tests/fakes/fake-mpv"; }

// The _NET_WM_PID of a window, read on the test's own connection.
inline long wm_pid(Display* display, NativeWindow window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                     &format, &items, &remaining, &data);
  long pid = items == 1 ? *reinterpret_cast<long*>(data) : 0;
  if (data != nullptr) XFree(data);
  return pid;
}

// A fake mpv with a child window of `parent`; waits until its child is there.
inline std::unique_ptr<Child> start_fake_mpv(Display* display, NativeWindow parent) {
  auto child = std::make_unique<Child>(
      std::vector<std::string>{fake_mpv_path(), "--wid=" + std::to_string(parent), "--fake-child-window"}, false);
  wait_until([&] {
    for (NativeWindow window : stacking(display, parent)) {
      if (wm_pid(display, window) == child->pid()) return true;
    }
    return false;
  });
  return child;
}

// The input-reporting child window of another process; `window` is its XID.
struct InputWindow {
  std::unique_ptr<Child> process;
  NativeWindow window = 0;
};

inline InputWindow start_input_window(NativeWindow parent) {
  InputWindow input;
  input.process = std::make_unique<Child>(std::vector<std::string>{X_INPUT_WINDOW, std::to_string(parent)}, true);
  input.process->read_until([&](const std::string& line) {
    if (line.rfind("window ", 0) != 0) return false;
    input.window = std::strtoul(line.c_str() + 7, nullptr, 0);
    return true;
  });
  return input;
}

// Debian's mpv embedded in `parent`, with the given video output, playing a
// plain red picture (320x240) that never ends.
inline std::unique_ptr<Child> start_real_mpv(NativeWindow parent, const std::vector<std::string>& video_output) {
  std::vector<std::string> argv = {"mpv", "--no-config", "--ao=null", "--wid=" + std::to_string(parent)};
  argv.insert(argv.end(), video_output.begin(), video_output.end());
  argv.push_back("av://lavfi:color=c=0xff0000:size=320x240:rate=25");
  return std::make_unique<Child>(argv, false);
}

// The colour of one pixel of the screen, as 0xRRGGBB.
inline unsigned long screen_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// Whether two colours are alike, channel by channel: video pixels pass
// through a colour conversion.
inline bool near_colour(unsigned long a, unsigned long b, int tolerance = 24) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

// A window's origin on the screen.
inline std::pair<int, int> screen_origin(Display* display, NativeWindow window) {
  int x_root = 0, y_root = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x_root, &y_root, &child);
  return {x_root, y_root};
}

// Runs a command of the desktop's tools (xdotool) and waits for it.
inline int run_tool(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvanta::testing
