// Starts that overlap (a double click, a second title chosen while the first
// still starts), with Debian's real mpv inside a real main window on a
// private display: every mpv keeps the window it was given until it is
// ended, none crashes (nor is followed by a standalone player for it), and
// one player is left.
// gtest and the fake shell before X11's headers, whose Window and macros clash.
#include <gtest/gtest.h>

#include "support/desktop_app.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "commands/player/control.h"
#include "commands/player/input_forwarding.h"
#include "commands/player/log_targets.h"
#include "commands/player/placement.h"
#include "commands/player/start.h"
#include "integration/windows_session.h"
#include "platform/linux/shell_window_gtk.h"
#include "platform/linux/ui_thread_gtk.h"
#include "support/env_override.h"
#include "support/live_children.h"
#include "support/player_status_print.h"
#include "support/slot_look.h"
#include "unit/mpv_test_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace commands::player;
using test_support::EnvOverride;
using test_support::DesktopApp;
using test_support::live_children;

// An endless picture, so that only the client ends a player.
constexpr const char* ENDLESS = "av://lavfi:color=c=0xff0000:size=320x180:rate=25";

// What the client logs when an mpv ended on its own during a start, and the
// standalone start that follows. A start whose mpv is merely slower than the
// window search on a loaded machine falls back too ("falling back to
// standalone" after a search that ran out): that is the search's rule, and
// only follows these lines when the window was taken from under mpv.
constexpr std::array<const char*, 3> TROUBLE = {"mpv exited during child window search",
                                                "Embedded mpv exited early",
                                                "Not a stream error \u2014 retrying as standalone"};

class OverlappingStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    main = std::make_unique<MainWindow>(800, 600);
    auto ui_thread = on_ui<std::thread::id>([] { return std::this_thread::get_id(); });
    window = platform::linux_backend::shell_window("main", main->gtk(), main->webview(), ui_thread);
    app = std::make_shared<DesktopApp>(nullptr);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    run_task(stop_player(state));
    app->drain();
  }

  // Full-window starts of `count` titles, all begun at once, awaited.
  std::vector<Result<void>> start_together(int count) {
    std::vector<std::future<Result<void>>> starts;
    for (int i = 0; i < count; ++i) {
      starts.push_back(asio::co_spawn(app->executor(),
                                      start_player(app, window, state, {ENDLESS, "direct", "mp4"},
                                                   "vod-" + std::to_string(i), "Título", std::nullopt, false),
                                      asio::use_future));
    }
    std::vector<Result<void>> outcomes;
    for (auto& start : starts) outcomes.push_back(start.get());
    return outcomes;
  }

  // The client's lines that tell of a crashed mpv or of a standalone start
// after it.
  std::vector<std::string> trouble_lines() {
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
      for (const char* sign : TROUBLE) {
        if (line.find(sign) != std::string::npos) found.push_back(line);
      }
    }
    return found;
  }

  // mpv's own logs that tell of an X error (a window taken from under it).
  std::vector<std::string> mpv_logs_with_x_errors() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(runtime)) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (text.find("X11 error") != std::string::npos) found.push_back(entry.path().filename().string());
    }
    return found;
  }

  void expect_one_player_then_none(const std::vector<Result<void>>& outcomes) {
    EXPECT_TRUE(std::ranges::any_of(outcomes, [](const Result<void>& outcome) { return bool(outcome); }));
    EXPECT_TRUE(run_task(get_player_status(state)).running);
    EXPECT_TRUE(wait_until([] { return live_children("mpv") == 1; })) << live_children("mpv");
    EXPECT_EQ(trouble_lines(), std::vector<std::string>{});
    EXPECT_EQ(mpv_logs_with_x_errors(), std::vector<std::string>{});
    // The one left is the one in the slot: stopping it leaves none.
    run_task(stop_player(state));
    EXPECT_TRUE(wait_until([] { return live_children("mpv") == 0; })) << live_children("mpv");
  }

  LogCapture log{PLAYER_LOG_TARGET};
  std::unique_ptr<MainWindow> main;
  platform::WindowPtr window;
  std::shared_ptr<DesktopApp> app;
  state::AppState state;
  ScratchDir scratch;
  fs::path runtime = scratch.path() / "runtime";
  EnvOverride path{"PATH", "/usr/bin:/bin"};
  EnvOverride runtime_dir{"XDG_RUNTIME_DIR", runtime.c_str()};
};

TEST_F(OverlappingStarts, TwoQuickStartsLeaveOnePlayer) { expect_one_player_then_none(start_together(2)); }

// A play or a stop a moment after a play, while the first play's mpv
// starts: the latest request wins. The first start gives way (or was ready
// just before, and its player is ended), never fails otherwise, and leaves
// the newer play's player or, after the stop, none.
enum class Then { Play, Stop };
class LatestRequest : public OverlappingStarts, public ::testing::WithParamInterface<Then> {};

TEST_P(LatestRequest, Wins) {
  auto first = asio::co_spawn(app->executor(),
                              start_player(app, window, state, {ENDLESS, "direct", "mp4"}, "vod-0", "Primero",
                                           std::nullopt, false),
                              asio::use_future);
  ASSERT_TRUE(wait_until([] { return live_children("mpv") == 1; }));
  Result<void> first_outcome;
  if (GetParam() == Then::Play) {
    EXPECT_TRUE(run_task(start_player(app, window, state, {ENDLESS, "direct", "mp4"}, "vod-1", "Segundo",
                                      std::nullopt, false)));
    first_outcome = first.get();
    if (!first_outcome) {
      EXPECT_EQ(first_outcome.error(), PLAYBACK_REPLACED);
    }
    EXPECT_EQ(run_task(get_player_status(state)).vod_id, "vod-1");
    expect_one_player_then_none({Result<void>()});
  } else {
    run_task(stop_player(state));
    first_outcome = first.get();
    if (!first_outcome) {
      EXPECT_EQ(first_outcome.error(), PLAYBACK_STOPPED);
    }
    EXPECT_TRUE(wait_until([] { return live_children("mpv") == 0; })) << live_children("mpv");
    EXPECT_FALSE(run_task(get_player_status(state)).running);
    EXPECT_EQ(trouble_lines(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(OverlappingStarts, LatestRequest, ::testing::Values(Then::Play, Then::Stop),
                         [](const auto& info) { return info.param == Then::Play ? "PlayThenPlay" : "PlayThenStop"; });

// A film chosen while a fullscreen channel's mpv is still being probed: the
// film takes the window as the user had it, not as the channel made it, and
// the stop gives it back so, with the page and its input.
TEST_F(OverlappingStarts, FilmDuringAFullscreenChannelsStartLeavesTheWindowAsTheUserHadIt) {
  // The window manager places the window a moment after it is shown.
  ASSERT_TRUE(wait_until([&] {
    const state::SavedWindowState before = capture_window_state(*window);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return before.position && !(before.position->x == 0 && before.position->y == 0) && !before.was_fullscreen &&
           main->webview_mapped() && capture_window_state(*window) == before;
  }));
  const state::SavedWindowState users = capture_window_state(*window);
  auto begin = [&](std::string id, bool fullscreen) {
    return asio::co_spawn(app->executor(),
                          start_player(app, window, state, {ENDLESS, "direct", fullscreen ? "m3u8" : "mp4"},
                                       std::move(id), "Título", std::nullopt, fullscreen),
                          asio::use_future);
  };
  auto channel = begin("7", true);
  // Its record is stored, with mpv's window: the probes come next.
  ASSERT_TRUE(wait_until([&] {
    return test_support::look_at_slot(state, [](std::optional<state::MpvProcess>& slot) {
      return slot.has_value() && slot->mpv_hwnd != 0;
    });
  }));
  ASSERT_TRUE(wait_until([&] { return window->is_fullscreen() == Result<bool>(true); }));
  auto film = begin("vod-1", false);
  (void)channel.get();  // ended by the film, or ready just before it
  ASSERT_TRUE(film.get());
  EXPECT_TRUE(wait_until([&] { return window->is_fullscreen() == Result<bool>(false); }));
  EXPECT_EQ(run_task(get_player_status(state)).vod_id, "vod-1");
  auto as_the_user_had_it = [&] {
    return window->is_fullscreen() == Result<bool>(false) && window->is_decorated() == Result<bool>(true) &&
           main->webview_mapped() && FORWARD_TARGET.load() == 0 && PREVIOUS_WNDPROC.load() == 0 &&
           capture_window_state(*window) == users;
  };
  expect_one_player_then_none({Result<void>()});
  EXPECT_TRUE(wait_until(as_the_user_had_it)) << "fullscreen " << window->is_fullscreen().value_or(true)
                                               << ", page " << main->webview_mapped() << ", forwarding to "
                                               << FORWARD_TARGET.load();
}


}  // namespace
}  // namespace orvanta::testing
