// The player's window work on Windows with real windows: mpv's window found
// by its process, placement, the forwarding procedure with real posted
// messages and the back corner, and the window-handle debug file.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "commands/player/hwnd_debug.h"
#include "commands/player/input_decision.h"
#include "commands/player/input_forwarding.h"
#include "commands/player/placement.h"
#include "commands/player/window_lookup.h"
#include "platform/child_process.h"
#include "platform/native_windows.h"
#include "platform/paths.h"
#include "support/fake_shell.h"
#include "support/wait_until.h"
#include "unit/mpv_test_support.h"

namespace orvanta::commands::player {
namespace {

using namespace std::chrono_literals;
using test_support::wait_until;
using platform::NativeWindow;

const std::filesystem::path FAKE_MPV = FAKE_MPV_EXE;

NativeWindow native(HWND window) { return reinterpret_cast<NativeWindow>(window); }

// The messages a window's own procedure received.
std::vector<UINT> received_by_main;

LRESULT CALLBACK recording_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= WM_KEYFIRST && message <= WM_MOUSELAST) received_by_main.push_back(message);
  return DefWindowProcW(window, message, wparam, lparam);
}

const wchar_t* window_class() {
  static const wchar_t* name = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = recording_wndproc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"orvanta-test-window";
    RegisterClassW(&window_class);
    return window_class.lpszClassName;
  }();
  return name;
}

// A window of this process, destroyed with the test.
struct TestWindow {
  TestWindow(DWORD style, HWND parent, int x, int y, int width, int height)
      : handle(CreateWindowExW(0, window_class(), L"orvanta test", style, x, y, width, height, parent, nullptr,
                               GetModuleHandleW(nullptr), nullptr)) {}
  ~TestWindow() { DestroyWindow(handle); }
  NativeWindow id() const { return native(handle); }
  HWND handle;
};

struct MainWindow {
  TestWindow main{WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 50, 50, 800, 600};
  TestWindow webview{WS_CHILD | WS_VISIBLE, main.handle, 0, 0, 800, 600};
};

void pump() {
  for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
}

RECT rect_in_parent(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

TEST(Win32Windows, MpvWindowIsFoundByItsProcess) {
  MainWindow window;
  ASSERT_NE(window.main.handle, nullptr);
  // A child of our own, which the search by mpv's process passes over.
  TestWindow ours(WS_CHILD | WS_VISIBLE, window.main.handle, 0, 0, 10, 10);
  auto child = platform::spawn_process(
      FAKE_MPV, {fmt::format("--wid={}", window.main.id()), "--fake-child-window", "--fake-exit-after=60000"});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = child->id();

  NativeWindow found = 0;
  ASSERT_TRUE(
      wait_until([&] { return (found = find_mpv_child_window(window.main.id(), window.webview.id(), pid)) != 0; }));
  EXPECT_EQ(platform::window_process_id(found), pid);
  EXPECT_NE(found, ours.id());
  // Process id 0: the first child that is not the web view, whoever owns it.
  const NativeWindow any = find_mpv_child_window(window.main.id(), window.webview.id(), 0);
  EXPECT_NE(any, window.webview.id());
  EXPECT_NE(any, 0u);
  EXPECT_EQ(find_mpv_child_window(window.main.id(), window.webview.id(), pid + 4), 0u);

  EXPECT_TRUE(child->start_kill());
  (void)testing::run_task(child->wait());
}

TEST(Win32Windows, PlacementPutsTheChildOnTopAndShowsIt) {
  MainWindow window;
  TestWindow player(WS_CHILD, window.main.handle, 0, 0, 50, 50);
  ASSERT_EQ(platform::first_child(window.main.id()), window.webview.id());

  apply_viewport_rect(player.id(), state::ViewportRect{.x = 10, .y = 20, .width = 300, .height = 200});
  RECT placed = rect_in_parent(player.handle);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.top, 20);
  EXPECT_EQ(placed.right - placed.left, 300);
  EXPECT_EQ(placed.bottom - placed.top, 200);
  EXPECT_TRUE(IsWindowVisible(player.handle));
  EXPECT_EQ(platform::first_child(window.main.id()), player.id());  // above the web view

  // An empty rectangle leaves it where it was.
  apply_viewport_rect(player.id(), state::ViewportRect{.x = 0, .y = 0, .width = 0, .height = 100});
  EXPECT_EQ(rect_in_parent(player.handle).left, 10);

  fit_child_to_parent(window.main.id(), player.id());
  RECT client{};
  GetClientRect(window.main.handle, &client);
  RECT fitted = rect_in_parent(player.handle);
  EXPECT_EQ(fitted.left, 0);
  EXPECT_EQ(fitted.top, 0);
  EXPECT_EQ(fitted.right, client.right);
  EXPECT_EQ(fitted.bottom, client.bottom);

  platform::show_window(window.webview.id(), false);
  EXPECT_FALSE(IsWindowVisible(window.webview.handle));
  platform::show_window(window.webview.id(), true);
  EXPECT_TRUE(IsWindowVisible(window.webview.handle));
}

TEST(Win32Windows, PreparingTheParentClipsItsChildrenOnce) {
  MainWindow window;
  auto first = platform::prepare_parent_for_full_window_player(window.main.id());
  EXPECT_TRUE(first.clip_children_added);
  EXPECT_NE(GetWindowLongPtrW(window.main.handle, GWL_STYLE) & WS_CLIPCHILDREN, 0);
  EXPECT_EQ(GetClassLongPtrW(window.main.handle, GCLP_HBRBACKGROUND),
            reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH)));
  EXPECT_FALSE(platform::prepare_parent_for_full_window_player(window.main.id()).clip_children_added);
}

// Messages sent to the main window go through the forwarding procedure;
// forwarded ones are posted to the target's queue.
struct ForwardingCase {
  UINT message;
  LPARAM lparam;
  bool forwarded;
  bool passed_on;
  bool back_signal;
};

TEST(Win32Windows, ForwardingProcedurePostsTheTablesMessages) {
  MainWindow window;
  TestWindow target(WS_OVERLAPPED, nullptr, 0, 0, 10, 10);
  auto channel = BackButtonChannel::make();
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    INPUT_EVENT_TX.sender.emplace(std::move(channel.first));
  }
  install_input_forwarding(window.main.id(), target.id());
  ASSERT_NE(PREVIOUS_WNDPROC.load(), 0u);

  const LPARAM corner = MAKELPARAM(120, 120);
  const LPARAM outside = MAKELPARAM(121, 0);
  const LPARAM left_of_window = MAKELPARAM(-1, 5);
  const ForwardingCase cases[] = {
      {WM_MOUSEMOVE, outside, true, true, false},       {WM_LBUTTONDOWN, outside, true, true, false},
      {WM_LBUTTONUP, outside, true, true, false},       {WM_LBUTTONDBLCLK, left_of_window, true, true, false},
      {WM_LBUTTONDOWN, corner, false, false, false},    {WM_LBUTTONUP, corner, false, false, true},
      {WM_LBUTTONDBLCLK, corner, false, false, true},  {WM_RBUTTONDOWN, corner, true, true, false},
      {WM_RBUTTONUP, outside, true, true, false},       {WM_RBUTTONDBLCLK, outside, false, true, false},
      {WM_MBUTTONDOWN, outside, false, true, false},    {WM_MBUTTONUP, outside, false, true, false},
      {WM_MBUTTONDBLCLK, outside, false, true, false},  {WM_MOUSEWHEEL, outside, true, true, false},
      {WM_KEYDOWN, 0, true, true, false},               {WM_KEYUP, 0, true, true, false},
      {WM_CHAR, 0, true, true, false},                  {WM_DEADCHAR, 0, false, true, false},
      {WM_SYSKEYDOWN, 0, true, true, false},            {WM_SYSKEYUP, 0, true, true, false},
      {WM_SYSCHAR, 0, false, true, false},              {WM_SYSDEADCHAR, 0, false, true, false},
  };
  int expected_signals = 0;
  for (const ForwardingCase& c : cases) {
    SCOPED_TRACE(fmt::format("message {:#06x}", c.message));
    pump();
    received_by_main.clear();
    const LRESULT result = SendMessageW(window.main.handle, c.message, 7, c.lparam);
    MSG posted{};
    const bool got = PeekMessageW(&posted, target.handle, 0, 0, PM_REMOVE) != 0;
    EXPECT_EQ(got, c.forwarded);
    if (got) {
      EXPECT_EQ(posted.message, c.message);
      EXPECT_EQ(posted.wParam, 7u);
      EXPECT_EQ(posted.lParam, c.lparam);
    }
    EXPECT_EQ(received_by_main == std::vector<UINT>{c.message}, c.passed_on);
    if (!c.passed_on) {
      EXPECT_EQ(result, 0);
    }
    if (c.back_signal) ++expected_signals;
  }

  // Forwarding suspended: a corner click is only passed on.
  FORWARD_TARGET.store(0);
  received_by_main.clear();
  SendMessageW(window.main.handle, WM_LBUTTONUP, 0, corner);
  EXPECT_EQ(received_by_main, std::vector<UINT>{WM_LBUTTONUP});
  MSG none{};
  EXPECT_FALSE(PeekMessageW(&none, target.handle, 0, 0, PM_REMOVE));

  remove_input_forwarding(window.main.id());
  EXPECT_EQ(GetWindowLongPtrW(window.main.handle, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(recording_wndproc));
  EXPECT_EQ(PREVIOUS_WNDPROC.load(), 0u);
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    EXPECT_FALSE(INPUT_EVENT_TX.sender.has_value());
  }
  // The sender is gone, so the channel ends after the signals it carried:
  // one for each back-corner release and double-click.
  int signals = testing::run_task([&]() -> asio::awaitable<int> {
    int count = 0;
    for (;;) {
      auto next = co_await channel.second.receive();
      if (!next) break;
      ++count;
    }
    co_return count;
  }());
  EXPECT_EQ(signals, expected_signals);
  EXPECT_EQ(signals, 2);
}

TEST(Win32Windows, HandleLookupFallsBackToTheProcesssVisibleWindow) {
  const auto debug_file = *platform::temp_dir() / HWND_DEBUG_FILE;
  std::filesystem::remove(debug_file);
  MainWindow window;
  test_support::FakeWindow shell_window;  // its handle query gives 0
  auto handle = get_window_handle(shell_window);
  ASSERT_TRUE(handle.has_value());
  // The topmost visible window of this process: ours, just created.
  EXPECT_EQ(*handle, window.main.id());

  std::ifstream file(debug_file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  const std::string expected[] = {"=== get_window_handle called ===", "native_handle returned 0",
                                  fmt::format("EnumWindows fallback OK: {:#x}", window.main.id())};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(lines[i].starts_with("[")) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].find("] ") + 2), expected[i]);
  }
}

}  // namespace
}  // namespace orvanta::commands::player
