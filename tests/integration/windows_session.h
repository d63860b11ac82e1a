#pragma once
// A desktop for the native-window tests: a private Xvfb display with a
// window manager, GTK's event loop on a UI thread of its own, a main window
// like the shell's (a toplevel whose web view is a native X child), and child
// processes that put windows into it. The test body plays the worker thread.

// gtest first: X11's macros (None, Bool, ...) clash with its names.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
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
#include "support/desktop_session.h"

namespace orvanta::testing {

using platform::NativeWindow;

using test_support::Process;
using test_support::wait_until;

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
    try {
      display_server_ = std::make_unique<test_support::DesktopDisplay>("1280x800x24", std::filesystem::path());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return;
    }
    setenv("DISPLAY", display_server_->name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      display_server_.reset();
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

  std::unique_ptr<test_support::DesktopDisplay> display_server_;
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
  test_support::StartedProcesses::get().kill_all();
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
  // where no video is. True once it has replaced the document before it,
  // which answers scripts too until then.
  bool paint_page(const std::string& colour) {
    const std::string mark = std::to_string(++pages_painted_);
    on_ui_void([&] {
      const std::string html =
          "<html><body data-painted='" + mark + "' style='margin:0;background:" + colour + "'></body></html>";
      webkit_web_view_load_html(webview(), html.c_str(), nullptr);
    });
    return wait_until([&] { return run_script("document.body && document.body.dataset.painted") == mark; });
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
    // Generous: a loaded machine can keep the web process busy for seconds.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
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
  int pages_painted_ = 0;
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
inline std::unique_ptr<Process> start_fake_mpv(Display* display, NativeWindow parent) {
  auto child = std::make_unique<Process>(
      std::vector<std::string>{fake_mpv_path(), "--wid=" + std::to_string(parent), "--fake-child-window"});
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
  std::unique_ptr<Process> process;
  NativeWindow window = 0;
};

inline InputWindow start_input_window(NativeWindow parent) {
  InputWindow input;
  test_support::ProcessOptions captured;
  captured.capture_output = true;
  input.process = std::make_unique<Process>(std::vector<std::string>{X_INPUT_WINDOW, std::to_string(parent)}, captured);
  input.process->read_until([&](const std::string& line) {
    if (line.rfind("window ", 0) != 0) return false;
    input.window = std::strtoul(line.c_str() + 7, nullptr, 0);
    return true;
  });
  return input;
}

// Debian's mpv embedded in `parent`, with the given video output, playing a
// plain red picture (320x240) that never ends.
inline std::unique_ptr<Process> start_real_mpv(NativeWindow parent, const std::vector<std::string>& video_output) {
  std::vector<std::string> argv = {"mpv", "--no-config", "--ao=null", "--wid=" + std::to_string(parent)};
  argv.insert(argv.end(), video_output.begin(), video_output.end());
  argv.push_back("av://lavfi:color=c=0xff0000:size=320x240:rate=25");
  return std::make_unique<Process>(argv);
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
