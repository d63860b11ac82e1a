// Input forwarding on a real X display: real clicks and key presses
// (xdotool) on a GTK main window with another process's child window over it.

#include "integration/forwarding_session.h"

namespace orvanta::testing {
namespace {

using namespace commands::player;

TEST_F(InputForwarding, CornerClickSignalsTheBackButtonAndNeverReachesMpv) {
  click_at(10, 10);
  ASSERT_TRUE(wait_for_signals(1));
  click_at(120, 120);  // the far edge of the corner
  ASSERT_TRUE(wait_for_signals(2));
  // Outside the corner mpv's own window takes the click; nothing is signalled.
  click_at(300, 200);
  EXPECT_EQ(next_button_line(), "button-press 1 300 200 0");
  EXPECT_EQ(next_button_line(), "button-release 1 300 200 0");
  click_at(121, 5);
  EXPECT_EQ(next_button_line(), "button-press 1 121 5 0");
  io.poll();
  EXPECT_EQ(signals, 2);
}

TEST_F(InputForwarding, DoubleClickInTheCornerSignalsThreeTimes) {
  auto [ox, oy] = origin();
  run_tool({"xdotool", "mousemove", std::to_string(ox + 20), std::to_string(oy + 20), "click", "--repeat", "2",
            "--delay", "50", "1"});
  EXPECT_TRUE(wait_for_signals(3));
  io.poll();
  EXPECT_EQ(signals, 3);
}

TEST_F(InputForwarding, RightClickInTheCornerIsForwarded) {
  auto [ox, oy] = origin();
  run_tool({"xdotool", "mousemove", std::to_string(ox + 15), std::to_string(oy + 25), "click", "3"});
  EXPECT_EQ(next_button_line(), "button-press 3 15 25 1");
  EXPECT_EQ(next_button_line(), "button-release 3 15 25 1");
  io.poll();
  EXPECT_EQ(signals, 0);
}

TEST_F(InputForwarding, KeyInTheMainWindowReachesMpv) {
  XSetInputFocus(x, main->xid(), RevertToParent, CurrentTime);
  XSync(x, False);
  run_tool({"xdotool", "key", "a"});
  std::vector<std::string> seen;
  EXPECT_TRUE(mpv.process->read_until([](const std::string& line) { return line.rfind("key-press ", 0) == 0; }, &seen));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "key-press 38 1");  // the key of "a", sent on by us
}

TEST_F(InputForwarding, KeysStayWithThePageWhileItsWebViewHasTheFocus) {
  ASSERT_TRUE(main->paint_page("#fff"));
  ASSERT_EQ(main->run_script("document.body.innerHTML = '<input id=field>'; document.getElementById('field').focus(); 'ok'"),
            "ok");
  platform::show_window(main->webview_xid(), true);
  on_ui_void([&] { gtk_widget_grab_focus(GTK_WIDGET(main->webview())); });
  XSetInputFocus(x, main->xid(), RevertToParent, CurrentTime);
  XSync(x, False);

  // Typed into the page's field, which takes it; mpv never sees it.
  run_tool({"xdotool", "key", "q"});
  EXPECT_TRUE(wait_until([&] { return main->run_script("document.getElementById('field').value") == "q"; }));
  // Shown but without the focus, the page takes no key: mpv gets it.
  on_ui_void([&] { gtk_window_set_focus(main->gtk(), nullptr); });
  run_tool({"xdotool", "key", "c"});
  // Hidden, likewise.
  platform::show_window(main->webview_xid(), false);
  run_tool({"xdotool", "key", "b"});

  std::vector<std::string> presses;
  mpv.process->read_until(
      [&](const std::string& line) {
        if (line.rfind("key-press ", 0) == 0) presses.push_back(line);
        return presses.size() == 2;
      });
  // The keys of "c" and "b", sent on by us; not the key of "q".
  EXPECT_EQ(presses, (std::vector<std::string>{"key-press 54 1", "key-press 56 1"}));
  EXPECT_EQ(main->run_script("document.getElementById('field').value"), "q");
}

TEST_F(InputForwarding, SuspendedAndRemovedForwardingLeavesTheCornerAlone) {
  FORWARD_TARGET.store(0);
  click_at(10, 10);  // consumed by the corner window, but not a back press
  const NativeWindow parent = main->xid();
  on_ui_void([parent] { remove_input_forwarding(parent); });
  EXPECT_EQ(PREVIOUS_WNDPROC.load(), 0u);
  EXPECT_TRUE(wait_until([&] {
    io.poll();
    return ended;
  }));
  EXPECT_EQ(signals, 0);
  // Without the corner window mpv's window takes the corner's clicks too.
  click_at(10, 10);
  EXPECT_EQ(next_button_line(), "button-press 1 10 10 0");
}

TEST_F(InputForwarding, ReinstallingRetargetsAndKeepsTheCornerOnTop) {
  auto second = start_input_window(main->xid());
  fit_child_to_parent(main->xid(), second.window);
  const NativeWindow parent = main->xid();
  const NativeWindow target = second.window;
  on_ui_void([parent, target] { install_input_forwarding(parent, target); });
  EXPECT_EQ(FORWARD_TARGET.load(), second.window);
  click_at(10, 10);
  EXPECT_TRUE(wait_for_signals(1));
  XSetInputFocus(x, main->xid(), RevertToParent, CurrentTime);
  XSync(x, False);
  run_tool({"xdotool", "key", "b"});
  std::vector<std::string> seen;
  EXPECT_TRUE(
      second.process->read_until([](const std::string& line) { return line.rfind("key-press ", 0) == 0; }, &seen));
  EXPECT_EQ(seen.back(), "key-press 56 1");
}

}  // namespace
}  // namespace orvanta::testing
