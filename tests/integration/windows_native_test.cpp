// The native-window operations and the player's window routines on a real X
// display with a GTK main window and child windows of other processes.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "commands/player/placement.h"
#include "commands/player/hwnd_debug.h"
#include "commands/player/window_lookup.h"
#include "integration/windows_session.h"
#include "platform/native_windows.h"

namespace orvanta::testing {
namespace {

using namespace commands::player;

// A window whose only working query is the native handle.
class HandleWindow : public platform::Window {
 public:
  // Every query but the native handle fails with "no", so `get_window_handle` can be driven
  // through a valid handle, a zero handle and a failure just by what is passed here.
  explicit HandleWindow(Result<NativeWindow> handle) : handle_(std::move(handle)) {}
  std::string label() const override { return "main"; }
  Result<void> eval(const std::string&) override { return fail("no"); }
  Result<std::string> current_url() override { return fail("no"); }
  Result<std::vector<platform::Cookie>> cookies_for_url(const std::string&) override { return fail("no"); }
  Result<double> scale_factor() override { return fail("no"); }
  Result<bool> is_fullscreen() override { return fail("no"); }
  Result<bool> is_maximized() override { return fail("no"); }
  Result<bool> is_minimized() override { return fail("no"); }
  Result<bool> is_decorated() override { return fail("no"); }
  Result<bool> is_focused() override { return fail("no"); }
  Result<bool> is_resizable() override { return fail("no"); }
  Result<bool> is_visible() override { return fail("no"); }
  Result<std::string> title() override { return fail("no"); }
  Result<platform::PhysicalPosition> inner_position() override { return fail("no"); }
  Result<platform::PhysicalPosition> outer_position() override { return fail("no"); }
  Result<platform::PhysicalSize> inner_size() override { return fail("no"); }
  Result<platform::PhysicalSize> outer_size() override { return fail("no"); }
  Result<std::optional<platform::Monitor>> current_monitor() override { return fail("no"); }
  Result<void> set_decorations(bool) override { return fail("no"); }
  Result<void> set_position(platform::PhysicalPosition) override { return fail("no"); }
  Result<void> set_size(platform::PhysicalSize) override { return fail("no"); }
  Result<void> maximize() override { return fail("no"); }
  Result<void> unmaximize() override { return fail("no"); }
  Result<void> unminimize() override { return fail("no"); }
  Result<void> set_fullscreen(bool) override { return fail("no"); }
  Result<void> set_focus() override { return fail("no"); }
  Result<void> show() override { return fail("no"); }
  Result<void> set_webview_visible(bool) override { return fail("no"); }
  // Returns the stored `Result` as given, so a zero value or a failure reaches the caller
  // unchanged.
  Result<NativeWindow> native_handle() override { return handle_; }
  Result<NativeWindow> webview_native_handle() override { return fail("no"); }

 private:
  Result<NativeWindow> handle_;
};

// Each test gets its own fresh runtime directory, set as XDG_RUNTIME_DIR, from which the debug
// file is later read.
class NativeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so no test touches X
    // without a display.
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    x = Desktop::get().x();
    // Joining the process id and the test name keeps directories apart across processes and tests,
    // e.g. pid 4242 running DebugFileWhenAllMethodsFail gives
    // windows-test-4242-DebugFileWhenAllMethodsFail.
    runtime_dir = std::filesystem::temp_directory_path() /
                  ("windows-test-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever a previous run with the same pid and test name left, so the debug file
    // starts absent and lines from earlier runs are never counted.
    std::filesystem::remove_all(runtime_dir);
    std::filesystem::create_directories(runtime_dir);
    // The XDG Base Directory specification requires the runtime directory to be accessible by its
    // owner alone.
    chmod(runtime_dir.c_str(), 0700);
    // Overwrite is 1 so the test directory replaces the session's value for everything the code
    // under test resolves.
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  }
  // Also removes the "missing" path one test points XDG_RUNTIME_DIR at, since it lies inside this
  // directory.
  void TearDown() override { std::filesystem::remove_all(runtime_dir); }

  // If the debug file was never written the stream fails at once and an empty list comes back.
  std::vector<std::string> debug_lines() {
    std::ifstream file(runtime_dir / HWND_DEBUG_FILE, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // The debug lines without their time stamps, which must be whole seconds.
  std::vector<std::string> debug_messages() {
    std::vector<std::string> messages;
    // Splits a line such as "[42] native_handle returned 0" into the number 42 and the message
    // "native_handle returned 0".
    const std::regex stamped(R"(\[(\d+)\] (.*))");
    for (const auto& line : debug_lines()) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
      // Taken per line, so each stamp is compared with the clock at the moment it is checked; a
      // stamp up to 60 seconds off either way passes.
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      EXPECT_LE(std::abs(std::stoll(match[1]) - now), 60) << line;
      messages.push_back(match[2]);
    }
    return messages;
  }

  Display* x = nullptr;
  std::filesystem::path runtime_dir;
};

// Lowercase hex with a "0x" prefix and no padding, e.g. 0x2a00007 becomes "0x2a00007", the form
// the fallback debug line is compared against.
std::string hex(NativeWindow window) {
  std::ostringstream out;
  out << "0x" << std::hex << window;
  return out.str();
}

TEST_F(NativeWindows, FirstChildIsTheWebViewAndOwnersAreKnown) {
  MainWindow main;
  EXPECT_EQ(platform::first_child(main.xid()), main.webview_xid());
  EXPECT_EQ(platform::window_process_id(main.xid()), platform::current_process_id());
  auto mpv = start_fake_mpv(x, main.xid());
  auto children = platform::child_windows(main.xid());
  ASSERT_FALSE(children.empty());
  // Topmost first: the fake's window came last.
  EXPECT_EQ(platform::window_process_id(children.front()), static_cast<std::uint32_t>(mpv->pid()));
  // Adding a foreign child does not change which child counts as first: it is still the web view.
  EXPECT_EQ(platform::first_child(main.xid()), main.webview_xid());
}

TEST_F(NativeWindows, MpvChildIsFoundByProcessAndTheWebViewNever) {
  MainWindow main;
  auto other = start_fake_mpv(x, main.xid());
  auto mpv = start_fake_mpv(x, main.xid());
  const NativeWindow webview = platform::first_child(main.xid());
  ASSERT_EQ(webview, main.webview_xid());

  // Lookup by owning process, skipping the web view; with two fakes the pid is what picks between
  // them.
  const NativeWindow found = find_mpv_child_window(main.xid(), webview, static_cast<std::uint32_t>(mpv->pid()));
  ASSERT_NE(found, 0u);
  EXPECT_EQ(platform::window_process_id(found), static_cast<std::uint32_t>(mpv->pid()));

  const NativeWindow of_other = find_mpv_child_window(main.xid(), webview, static_cast<std::uint32_t>(other->pid()));
  ASSERT_NE(of_other, 0u);
  EXPECT_NE(of_other, found);

  // An owner with no window here gives 0.
  EXPECT_EQ(find_mpv_child_window(main.xid(), webview, 999999), 0u);
  // Any owner with process id 0, the topmost child other than the web view.
  EXPECT_EQ(find_mpv_child_window(main.xid(), webview, 0), found);
  // A zero parent gives 0 even with the wildcard process id.
  EXPECT_EQ(find_mpv_child_window(0, webview, 0), 0u);
}

TEST_F(NativeWindows, FitAndViewportPlaceTheChildOnTop) {
  MainWindow main(640, 480);
  auto mpv = start_fake_mpv(x, main.xid());
  const NativeWindow webview = platform::first_child(main.xid());
  const NativeWindow child = find_mpv_child_window(main.xid(), webview, static_cast<std::uint32_t>(mpv->pid()));
  ASSERT_NE(child, 0u);
  auto size = platform::client_size(main.xid());
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, (platform::PhysicalSize{640, 480}));

  // Below the web view first, so that placing it must raise it.
  XLowerWindow(x, child);
  XSync(x, False);
  fit_child_to_parent(main.xid(), child);
  // Fitting fills the parent's 640x480 client area from its origin and maps the child.
  EXPECT_EQ(geometry(x, child), (Geometry{0, 0, 640, 480, IsViewable}));
  EXPECT_EQ(stacking(x, main.xid()).back(), child);

  apply_viewport_rect(child, state::ViewportRect{40, 30, 200, 100});
  EXPECT_EQ(geometry(x, child), (Geometry{40, 30, 200, 100, IsViewable}));

  struct Case {
    const char* name;
    state::ViewportRect rect;
  };
  // Any rect with width or height at or below zero is ignored: the child keeps the last applied
  // rect 40,30,200,100.
  const Case empty[] = {{"zero width", {1, 2, 0, 50}}, {"zero height", {1, 2, 50, 0}}, {"negative", {1, 2, -5, -5}}};
  for (const Case& c : empty) {
    apply_viewport_rect(child, c.rect);
    EXPECT_EQ(geometry(x, child), (Geometry{40, 30, 200, 100, IsViewable})) << c.name;
  }
  // Zero handles do nothing.
  fit_child_to_parent(0, child);
  fit_child_to_parent(main.xid(), 0);
  EXPECT_EQ(geometry(x, child), (Geometry{40, 30, 200, 100, IsViewable}));
  // X has no empty windows: a zero size shrinks the child to one pixel.
  platform::place_on_top_and_show(child, 0, 0, 0, 0);
  EXPECT_EQ(geometry(x, child), (Geometry{0, 0, 1, 1, IsViewable}));
}

TEST_F(NativeWindows, WebViewHidesAndShowsThroughGtk) {
  MainWindow main;
  const NativeWindow webview = platform::first_child(main.xid());
  // GTK's mapped flag changes at once, but the X map state is polled because the unmap reaches the
  // server later.
  platform::show_window(webview, false);
  EXPECT_FALSE(main.webview_mapped());
  EXPECT_TRUE(wait_until([&] { return geometry(x, webview).map_state == IsUnmapped; }));
  platform::show_window(webview, true);
  EXPECT_TRUE(main.webview_mapped());
  EXPECT_TRUE(wait_until([&] { return geometry(x, webview).map_state == IsViewable; }));
  // Also a foreign window, by X alone.
  auto mpv = start_fake_mpv(x, main.xid());
  const NativeWindow child = find_mpv_child_window(main.xid(), webview, static_cast<std::uint32_t>(mpv->pid()));
  // For a window of another process the map state is checked without waiting.
  platform::show_window(child, false);
  EXPECT_EQ(geometry(x, child).map_state, IsUnmapped);
  platform::show_window(child, true);
  EXPECT_EQ(geometry(x, child).map_state, IsViewable);
}

// The keyboard focus stays with the main window, whose keys are forwarded to
// mpv: mpv's embedded window takes no keys of its own. GTK may hand it on to
// a window of its own inside the main window.
bool main_window_has_the_focus(Display* x, NativeWindow main, NativeWindow child) {
  // True for the main window itself; false for mpv's child or a failed query; otherwise true only
  // for a direct child of the main window owned by this process, as GTK's own focus window would
  // be.
  const NativeWindow focus = input_focus(x);
  if (focus == main) return true;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (focus == child || XQueryTree(x, focus, &root, &parent, &children, &count) == 0) return false;
  // XQueryTree allocates the child list, which must be released with XFree; only the parent is
  // needed here.
  if (children != nullptr) XFree(children);
  return parent == main && platform::window_process_id(focus) == platform::current_process_id();
}

TEST_F(NativeWindows, FocusStaysWithTheMainWindow) {
  MainWindow main;
  auto mpv = start_fake_mpv(x, main.xid());
  const NativeWindow child =
      find_mpv_child_window(main.xid(), main.webview_xid(), static_cast<std::uint32_t>(mpv->pid()));
  ASSERT_NE(child, 0u);
  fit_child_to_parent(main.xid(), child);
  // The window manager activates the new main window first.
  ASSERT_TRUE(wait_until([&] { return on_ui<bool>([&] { return gtk_window_is_active(main.gtk()) != FALSE; }); }));
  focus_child(main.xid(), child);
  EXPECT_TRUE(wait_until([&] { return main_window_has_the_focus(x, main.xid(), child); })) << std::hex << input_focus(x);
}

TEST_F(NativeWindows, FocusOfAnInactiveMainWindowWaitsForItsActivation) {
  MainWindow main;
  auto mpv = start_fake_mpv(x, main.xid());
  const NativeWindow child =
      find_mpv_child_window(main.xid(), main.webview_xid(), static_cast<std::uint32_t>(mpv->pid()));
  ASSERT_NE(child, 0u);
  fit_child_to_parent(main.xid(), child);
  // Another window of the desktop is the active one.
  MainWindow other(300, 200);
  // Waits until the second window is the active one, so the main window is inactive when focus is
  // asked for.
  ASSERT_TRUE(wait_until([&] { return active_window(x) == other.xid(); }));

  focus_child(main.xid(), child);
  // The window manager's activation comes, and the focus stays with the
  // main window.
  EXPECT_TRUE(wait_until([&] { return active_window(x) == main.xid(); }));
  EXPECT_TRUE(wait_until([&] { return main_window_has_the_focus(x, main.xid(), child); })) << std::hex << input_focus(x);
  // An empty round trip through the UI thread and an XSync let queued GTK and X work finish, so a
  // focus change arriving after the wait would still be caught by the final check.
  on_ui_void([] {});
  XSync(x, False);
  EXPECT_TRUE(main_window_has_the_focus(x, main.xid(), child)) << std::hex << input_focus(x);
}

TEST_F(NativeWindows, PreparingTheParentKeepsItsChildren) {
  MainWindow main;
  // The result reports that clip-children was not added, and the web view is still the first child
  // afterwards.
  EXPECT_FALSE(platform::prepare_parent_for_full_window_player(main.xid()).clip_children_added);
  EXPECT_EQ(platform::first_child(main.xid()), main.webview_xid());
}

TEST_F(NativeWindows, DebugFileForTheShellsHandle) {
  // A nonzero native handle is returned as is, and the debug file holds just the call marker and
  // the success line.
  HandleWindow window(NativeWindow{0x2a00007});
  EXPECT_EQ(get_window_handle(window), NativeWindow{0x2a00007});
  EXPECT_EQ(debug_messages(), (std::vector<std::string>{"=== get_window_handle called ===",
                                                        "native_handle OK: 0x2a00007"}));
}

TEST_F(NativeWindows, DebugFileForTheFallbackToAVisibleToplevel) {
  MainWindow main;
  ASSERT_TRUE(wait_until([&] { return !platform::visible_process_toplevels().empty(); }));
  EXPECT_EQ(platform::visible_process_toplevels().front(), main.xid());
  // A zero handle falls back to the visible top-level windows of this process, whose first is the
  // main window.
  HandleWindow window(NativeWindow{0});
  EXPECT_EQ(get_window_handle(window), main.xid());
  EXPECT_EQ(debug_messages(), (std::vector<std::string>{"=== get_window_handle called ===",
                                                        "native_handle returned 0",
                                                        "EnumWindows fallback OK: " + hex(main.xid())}));
}

TEST_F(NativeWindows, DebugFileWhenAllMethodsFail) {
  // With the native handle failing and no fallback result, the lookup yields nullopt and writes
  // three lines naming the failure.
  HandleWindow window(fail("the window is not realized"));
  EXPECT_EQ(get_window_handle(window), std::nullopt);
  // A second lookup appends.
  EXPECT_EQ(get_window_handle(window), std::nullopt);
  const std::vector<std::string> once = {"=== get_window_handle called ===",
                                         "native_handle failed: the window is not realized",
                                         "ALL methods failed \u2014 standalone mode"};
  auto messages = debug_messages();
  // The file is appended to, not rewritten: two calls of three lines each give six.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3), once);
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 3, messages.end()), once);
}

TEST_F(NativeWindows, DebugFileFailureDoesNotChangeTheLookup) {
  // Points the debug file into a directory that does not exist; the lookup still returns 0x77 and
  // the directory is not created.
  setenv("XDG_RUNTIME_DIR", (runtime_dir / "missing").c_str(), 1);
  HandleWindow window(NativeWindow{0x77});
  EXPECT_EQ(get_window_handle(window), NativeWindow{0x77});
  EXPECT_FALSE(std::filesystem::exists(runtime_dir / "missing"));
}

}  // namespace
}  // namespace orvanta::testing
