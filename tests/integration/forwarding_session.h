#pragma once
// A desktop with input forwarding installed: a GTK main window whose web
// view is hidden, another process's child window fitted over it as mpv's,
// the back-button channel with a listener, and real clicks (xdotool).

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "commands/player/placement.h"
#include "commands/player/input_forwarding.h"
#include "integration/windows_session.h"
#include "platform/native_windows.h"

namespace orvanta::testing {

using namespace commands::player;

class InputForwarding : public ::testing::Test {
 protected:
  // The main window's size in GDK's units.
  explicit InputForwarding(int width = 640, int height = 480) : width_(width), height_(height) {}

  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    x = Desktop::get().x();
    main = std::make_unique<MainWindow>(width_, height_);
    mpv = start_input_window(main->xid());
    ASSERT_NE(mpv.window, 0u);
    platform::show_window(main->webview_xid(), false);
    fit_child_to_parent(main->xid(), mpv.window);

    auto [sender, receiver] = BackButtonChannel::make();
    {
      std::lock_guard lock(INPUT_EVENT_TX.mutex);
      INPUT_EVENT_TX.sender.emplace(std::move(sender));
    }
    asio::co_spawn(
        io,
        [this, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
          while (co_await receiver.receive()) ++signals;
          ended = true;
        },
        asio::detached);
    const NativeWindow parent = main->xid();
    const NativeWindow target = mpv.window;
    on_ui_void([parent, target] { install_input_forwarding(parent, target); });
    ASSERT_NE(PREVIOUS_WNDPROC.load(), 0u);
    // The pointer starts outside the main window.
    run_tool({"xdotool", "mousemove", "1270", "790"});
  }

  void TearDown() override {
    if (main) {
      const NativeWindow parent = main->xid();
      on_ui_void([parent] { remove_input_forwarding(parent); });
    }
  }

  // The main window's client origin on the screen.
  std::pair<int, int> origin() {
    int x_root = 0, y_root = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, main->xid(), DefaultRootWindow(x), 0, 0, &x_root, &y_root, &child);
    return {x_root, y_root};
  }

  void click_at(int client_x, int client_y) {
    auto [ox, oy] = origin();
    run_tool({"xdotool", "mousemove", std::to_string(ox + client_x), std::to_string(oy + client_y), "click", "1"});
  }

  bool wait_for_signals(int count) {
    return wait_until([&] {
      io.poll();
      return signals >= count;
    });
  }

  // The helper's next button line.
  std::string next_button_line() {
    std::string found;
    mpv.process->read_until([&](const std::string& line) {
      if (line.rfind("button-", 0) != 0) return false;
      found = line;
      return true;
    });
    return found;
  }

  Display* x = nullptr;
  std::unique_ptr<MainWindow> main;
  InputWindow mpv;
  asio::io_context io;
  int signals = 0;
  bool ended = false;

 private:
  int width_;
  int height_;
};

}  // namespace orvanta::testing
