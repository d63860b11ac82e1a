// The window-shell sequences of the placement routines, in order, against a
// window that records every call and can fail any query.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <asio/io_context.hpp>

#include "commands/player/placement.h"
#include "commands/player/input_forwarding.h"

namespace orvanta::commands::player {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// A window fake that appends each query name, and each change with its arguments, to calls, so
// tests can compare the exact call sequence. queries_fail and changes_fail make every query or
// every change return an error. The URL and cookie calls always fail, and the scale factor and
// handles return fixed values without being recorded.
class RecordingWindow : public platform::Window {
 public:
  bool queries_fail = false;
  bool changes_fail = false;
  bool fullscreen = false;
  bool maximized = false;
  bool decorated = true;
  PhysicalPosition position{10, 20};
  PhysicalSize size{800, 600};
  // The default monitor sits at the origin, so tests that care about placement set their own.
  std::optional<Monitor> monitor = Monitor{"screen", {0, 0}, {1920, 1080}, 1.0};
  std::vector<std::string> calls;

  std::string label() const override { return "main"; }
  Result<void> eval(const std::string& script) override { return change("eval(" + script + ")"); }
  Result<std::string> current_url() override { return fail("unused"); }
  Result<std::vector<platform::Cookie>> cookies_for_url(const std::string&) override { return fail("unused"); }
  Result<double> scale_factor() override { return 1.0; }
  Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() override { return query("is_minimized", false); }
  Result<bool> is_decorated() override { return query("is_decorated", decorated); }
  Result<bool> is_focused() override { return query("is_focused", true); }
  Result<bool> is_resizable() override { return query("is_resizable", true); }
  Result<bool> is_visible() override { return query("is_visible", true); }
  Result<std::string> title() override { return query<std::string>("title", "main"); }
  Result<PhysicalPosition> inner_position() override { return query("inner_position", position); }
  Result<PhysicalPosition> outer_position() override { return query("outer_position", position); }
  Result<PhysicalSize> inner_size() override { return query("inner_size", size); }
  Result<PhysicalSize> outer_size() override { return query("outer_size", size); }
  Result<std::optional<Monitor>> current_monitor() override { return query("current_monitor", monitor); }
  Result<void> set_decorations(bool value) override { return change(fmt::format("set_decorations({})", value)); }
  Result<void> set_position(PhysicalPosition p) override { return change(fmt::format("set_position({},{})", p.x, p.y)); }
  Result<void> set_size(PhysicalSize s) override { return change(fmt::format("set_size({},{})", s.width, s.height)); }
  Result<void> maximize() override { return change("maximize"); }
  Result<void> unmaximize() override { return change("unmaximize"); }
  Result<void> unminimize() override { return change("unminimize"); }
  Result<void> set_fullscreen(bool value) override { return change(fmt::format("set_fullscreen({})", value)); }
  Result<void> set_focus() override { return change("set_focus"); }
  Result<void> show() override { return change("show"); }
  Result<void> set_webview_visible(bool value) override { return change(fmt::format("set_webview_visible({})", value)); }
  Result<platform::NativeWindow> native_handle() override { return platform::NativeWindow{0}; }
  Result<platform::NativeWindow> webview_native_handle() override { return platform::NativeWindow{0}; }

 private:
  template <typename T>
  Result<T> query(const std::string& name, T value) {
    calls.push_back(name);
    if (queries_fail) return fail("query failed");
    return value;
  }
  // Changes are recorded the same way, and changes_fail turns each of them into an error after it
  // is logged.
  Result<void> change(std::string call) {
    calls.push_back(std::move(call));
    if (changes_fail) return fail("change failed");
    return {};
  }
};

// An application whose UI thread is a queue the test runs by hand.
class QueueApp : public platform::App {
 public:
  // Closures given to run_on_ui_thread wait here until the test calls them. This lets a test check
  // state before and after the UI-thread work.
  std::vector<std::function<void()>> posted;

  // No window is ever found by label, and listen and emit do nothing.
  platform::WindowPtr window_by_label(const std::string&) override { return nullptr; }
  asio::any_io_executor executor() override { return io_.get_executor(); }
  void run_on_ui_thread(std::function<void()> closure) override { posted.push_back(std::move(closure)); }
  bool on_ui_thread() const override { return false; }
  void listen(const std::string&, std::function<void(const std::string&)>) override {}
  void emit(const std::string&, const std::string&) override {}
  const std::vector<std::string>& process_args() const override { return args_; }

 protected:
  // Returning null means no state of any type is stored in this app.
  void* state_by_type(std::type_index) override { return nullptr; }

 private:
  asio::io_context io_;
  std::vector<std::string> args_;
};

using Calls = std::vector<std::string>;

TEST(PlayerPlacement, CaptureQueriesInOrderAndFallsBackOnFailure) {
  RecordingWindow window;
  window.fullscreen = true;
  window.maximized = true;
  window.decorated = false;
  EXPECT_EQ(capture_window_state(window),
            (state::SavedWindowState{true, true, false, PhysicalPosition{10, 20}, PhysicalSize{800, 600}}));
  // The capture queries the three flags first, then the outer position and outer size.
  EXPECT_EQ(window.calls, (Calls{"is_fullscreen", "is_maximized", "is_decorated", "outer_position", "outer_size"}));

  RecordingWindow failing;
  failing.queries_fail = true;
  failing.fullscreen = true;
  failing.decorated = false;
  // When queries fail, the flags fall back to false, false and true, and position and size to
  // none, whatever the window's own fields hold.
  EXPECT_EQ(capture_window_state(failing), (state::SavedWindowState{false, false, true, std::nullopt, std::nullopt}));
}

TEST(PlayerPlacement, EnterFullscreenCoversTheMonitor) {
  struct Case {
    const char* name;
    std::optional<Monitor> monitor;
    bool monitor_query_fails;
    Calls expected;
  };
  // With a monitor, the window is moved and sized to that monitor before maximize and fullscreen.
  // Without a monitor, or when the query fails, those two steps are skipped.
  const Case cases[] = {
      {"with a monitor",
       Monitor{"screen", {1920, 0}, {1280, 1024}, 1.0},
       false,
       {"set_decorations(false)", "current_monitor", "set_position(1920,0)", "set_size(1280,1024)", "maximize",
        "set_fullscreen(true)"}},
      {"no monitor", std::nullopt, false,
       {"set_decorations(false)", "current_monitor", "maximize", "set_fullscreen(true)"}},
      {"monitor query fails", Monitor{}, true,
       {"set_decorations(false)", "current_monitor", "maximize", "set_fullscreen(true)"}},
  };
  for (const Case& c : cases) {
    RecordingWindow window;
    window.monitor = c.monitor;
    window.queries_fail = c.monitor_query_fails;
    // Every change fails, yet each later step still runs, which shows a failure never stops the
    // sequence.
    window.changes_fail = true;  // every failure is ignored
    enter_window_fullscreen(window);
    EXPECT_EQ(window.calls, c.expected) << c.name;
  }
}

TEST(PlayerPlacement, RestorePutsTheSavedStateBack) {
  struct Case {
    const char* name;
    state::SavedWindowState saved;
    Calls expected;
  };
  // Fullscreen and decorations are set from the saved flags first. A maximized state maximizes and
  // skips position and size. Otherwise the window is unmaximized and any saved position or size is
  // applied on its own, as the size-only fullscreen case shows. Focus always comes last.
  const Case cases[] = {
      {"maximized: no position or size",
       {false, true, true, PhysicalPosition{5, 6}, PhysicalSize{640, 480}},
       {"set_fullscreen(false)", "set_decorations(true)", "maximize", "set_focus"}},
      {"normal with position and size",
       {false, false, true, PhysicalPosition{-5, 6}, PhysicalSize{640, 480}},
       {"set_fullscreen(false)", "set_decorations(true)", "unmaximize", "set_position(-5,6)", "set_size(640,480)",
        "set_focus"}},
      {"normal, nothing saved",
       {false, false, true, std::nullopt, std::nullopt},
       {"set_fullscreen(false)", "set_decorations(true)", "unmaximize", "set_focus"}},
      {"was fullscreen stays fullscreen",
       {true, false, false, std::nullopt, PhysicalSize{1, 2}},
       {"set_fullscreen(true)", "set_decorations(false)", "unmaximize", "set_size(1,2)", "set_focus"}},
  };
  for (const Case& c : cases) {
    RecordingWindow window;
    window.changes_fail = true;
    restore_window_state(window, c.saved);
    EXPECT_EQ(window.calls, c.expected) << c.name;
  }
}

TEST(PlayerPlacement, RestoreMainWindowStopsForwardingFirstThenRestores) {
  RecordingWindow window;
  window.changes_fail = true;
  QueueApp app;
  // Stores a target so the test can see restore_main_window clear it.
  FORWARD_TARGET.store(0x4c00007);
  // No web view window: no show call, everything else happens.
  restore_main_window(0, 0x2a00003, 0x4c00007, app, window,
                      state::SavedWindowState{false, false, true, std::nullopt, std::nullopt});
  // The target is cleared synchronously, while the hook removal is posted to the UI thread as a
  // single closure.
  EXPECT_EQ(FORWARD_TARGET.load(), 0u);
  ASSERT_EQ(app.posted.size(), 1u);
  // The page background script is evaluated before any of the restore calls.
  EXPECT_EQ(window.calls, (Calls{"eval(" + std::string(PAGE_BACKGROUND_SCRIPT) + ")", "set_fullscreen(false)",
                                 "set_decorations(true)", "unmaximize", "set_focus"}));
  // Runs the posted removal. With no previous procedure it leaves PREVIOUS_WNDPROC at zero.
  app.posted.front()();  // the removal, on the "UI thread": nothing was installed
  EXPECT_EQ(PREVIOUS_WNDPROC.load(), 0u);
}

TEST(PlayerPlacement, PageBackgroundScriptIsTheExactText) {
  // The length check catches any change to the text, including whitespace.
  EXPECT_EQ(PAGE_BACKGROUND_SCRIPT.size(), 148u);
  EXPECT_EQ(PAGE_BACKGROUND_SCRIPT,
            "document.documentElement.style.background='#000!important';document.body.style.background='#000!"
            "important';document.body.style.visibility='visible';");
}

}  // namespace
}  // namespace orvanta::commands::player
