// The start routine, the standalone watch task, the control commands and the
// exit-time stop against the fake mpv, found on PATH as "mpv". No display:
// the main window has no native handle, so every start is standalone.
#include <dirent.h>
#include <unistd.h>

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/exit_stop.h"
#include "commands/player/control.h"
#include "commands/player/log_targets.h"
#include "commands/player/start.h"
#include "mpv/process.h"
#include "support/env_override.h"
#include "support/fake_shell.h"
#include "support/live_children.h"
#include "support/player_status_print.h"
#include "support/slot_look.h"
#include "support/wait_until.h"
#include "unit/mpv_test_support.h"

namespace orvanta::commands::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;
using test_support::EnvOverride;
using test_support::live_children;

const fs::path FAKE_MPV = ORVANTA_BINARY_DIR "/tests/fakes/fake-mpv";

class StartPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    fs::create_directories(bin);
    fs::create_symlink(FAKE_MPV, bin / "mpv");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  }

  void fake_flags(const std::string& flags) { ::setenv("FAKE_MPV_FLAGS", flags.c_str(), 1); }

  Result<void> start(const std::string& content_id = "vod-1", std::optional<ViewportInput> viewport = {},
                     bool fullscreen = false) {
    return testing::run_task(start_player(app, window, state, {"http://127.0.0.1:9/a.mp4", "direct", "mp4"},
                                          content_id, "Título", viewport, fullscreen));
  }

  PlayerStatus status() { return testing::run_task(get_player_status(state)); }

  std::string record_field(std::string state::MpvProcess::*field) {
    return test_support::look_at_slot(state, [field](std::optional<state::MpvProcess>& slot) {
      return slot ? (*slot).*field : std::string();
    });
  }

  testing::ScratchDir scratch;
  fs::path bin = scratch.path() / "bin";
  fs::path runtime = scratch.path() / "runtime";
  EnvOverride path{"PATH", bin.c_str()};
  EnvOverride runtime_dir{"XDG_RUNTIME_DIR", runtime.c_str()};
  EnvOverride flags{"FAKE_MPV_FLAGS", ""};
  std::shared_ptr<test_support::FakeWindow> window = std::make_shared<test_support::FakeWindow>();
  std::shared_ptr<test_support::FakeApp> app = std::make_shared<test_support::FakeApp>(window);
  state::AppState state;
};

TEST_F(StartPlayer, StandalonePlayerIsStoredAndItsEndReported) {
  fake_flags("--fake-exit-after=2500 --fake-log-line=bye");
  ASSERT_TRUE(start("vod-7")) << "start failed";

  const PlayerStatus playing = status();
  EXPECT_TRUE(playing.running);
  EXPECT_EQ(playing.vod_id, "vod-7");
  EXPECT_EQ(playing.title, "Título");
  const std::string pipe = record_field(&state::MpvProcess::pipe_name);
  EXPECT_EQ(record_field(&state::MpvProcess::log_path), (runtime / (pipe + ".log")).string());
  const auto handles = test_support::look_at_slot(state, [](std::optional<state::MpvProcess>& slot) {
    return slot ? std::optional(std::array{slot->parent_hwnd, slot->webview_hwnd, slot->mpv_hwnd}) : std::nullopt;
  });
  ASSERT_TRUE(handles);
  EXPECT_EQ(*handles, (std::array<platform::NativeWindow, 3>{0, 0, 0}));

  // The standalone watch task sees the exit.
  ASSERT_TRUE(wait_until([&] { return !status().running; }));
  EXPECT_EQ(status().last_error, "mpv cerrado: exit code: 0; log: [fake-mpv] started | bye");
  EXPECT_TRUE(wait_until([] { return live_children() == 0; }));
}

TEST_F(StartPlayer, ExitWithinTheFirstMomentsIsTheStartsError) {
  // A player that is gone long before the first check, however busy the machine.
  fs::remove(bin / "mpv");
  std::ofstream(bin / "mpv") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "mpv", fs::perms::owner_all);
  auto started = start();
  EXPECT_EQ(started, Result<void>(fail("mpv exited immediately: exit code: 3")));
  EXPECT_EQ(status(), (PlayerStatus{false, std::nullopt, std::nullopt, "mpv exited immediately: exit code: 3"}));
}

TEST_F(StartPlayer, NoMpvToStart) {
  fs::remove(bin / "mpv");
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("mpv binary not found. Searched:\n  ")) << started.error();
  EXPECT_EQ(status().last_error, "mpv spawn failed: " + started.error());
}

// A pipe name, "orvanta-mpv-" and a UUID, is 48 bytes: in a runtime folder
// of 58 bytes its socket path is 107 bytes, one more than mpv listens on.
TEST_F(StartPlayer, RuntimeFolderTooLongForTheSocketFailsAtOnceWithNoMpv) {
  const fs::path long_runtime = scratch.path() / std::string(57 - scratch.path().string().size(), 'r');
  ASSERT_EQ(long_runtime.string().size(), 58u);
  fs::create_directories(long_runtime);
  fs::permissions(long_runtime, fs::perms::owner_all, fs::perm_options::replace);
  EnvOverride runtime_dir{"XDG_RUNTIME_DIR", long_runtime.c_str()};
  testing::LogCapture spawns(mpv::PROCESS_LOG_TARGET);

  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with(
      "Refusing to start mpv: IPC socket path too long: 107 bytes, at most 106 for mpv's Unix socket; choose a "
      "shorter XDG_RUNTIME_DIR: " + long_runtime.string() + "/orvanta-mpv-"))
      << started.error();
  EXPECT_EQ(status(), (PlayerStatus{false, std::nullopt, std::nullopt, "mpv spawn failed: " + started.error()}));
  EXPECT_EQ(spawns.lines(), std::vector<std::string>{});
  EXPECT_EQ(live_children(), 0);
}

TEST_F(StartPlayer, MpvThatNeverAnswersIsTakenBackWithItsLogTail) {
  fake_flags("--fake-no-answer --fake-log-line=stuck");
  EXPECT_EQ(start(), Result<void>(fail("mpv did not become ready (ipc timeout)")));
  EXPECT_EQ(status(), (PlayerStatus{false, std::nullopt, std::nullopt, "mpv ipc timeout; log: [fake-mpv] started | stuck"}));
  EXPECT_TRUE(wait_until([] { return live_children() == 0; }));
}

// The stop is the latest request: the start ends as stopped, whatever step
// it is at, and leaves no failure of its own behind.
TEST_F(StartPlayer, StopDuringTheProbesEndsTheStartAsStopped) {
  fake_flags("--fake-no-answer");
  auto starting = asio::co_spawn(app->executor(),
                                 start_player(app, window, state, {"http://127.0.0.1:9/a.mp4", "direct", "mp4"}, "v",
                                              "t", std::nullopt, false),
                                 asio::use_future);
  ASSERT_TRUE(wait_until([&] { return status().running; }));
  testing::run_task(stop_player(state));
  EXPECT_EQ(starting.get(), Result<void>(fail(PLAYBACK_STOPPED)));
  EXPECT_EQ(status(), PlayerStatus{});
  EXPECT_TRUE(wait_until([] { return live_children() == 0; }));
}

// Without a display every start is standalone; the embedded case, with
// real mpv, is in player_overlap_test.cpp.
TEST_F(StartPlayer, TwoQuickStartsLeaveOnePlayer) {
  testing::LogCapture log(PLAYER_LOG_TARGET);
  auto start_on_pool = [&](std::string id) {
    return asio::co_spawn(app->executor(),
                          start_player(app, window, state, {"http://127.0.0.1:9/a.mp4", "direct", "mp4"}, id, "t",
                                       std::nullopt, false),
                          asio::use_future);
  };
  auto first = start_on_pool("first");
  auto second = start_on_pool("second");
  auto first_outcome = first.get();
  auto second_outcome = second.get();
  EXPECT_TRUE(first_outcome || second_outcome);
  const PlayerStatus playing = status();
  ASSERT_TRUE(playing.running);
  EXPECT_TRUE(wait_until([] { return live_children() == 1; })) << live_children();
  // Neither mpv ended on its own while its start went on.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("mpv exited"), std::string::npos) << line;
  }
  // The one left is the one in the slot: stopping it leaves none.
  testing::run_task(stop_player(state));
  EXPECT_TRUE(wait_until([] { return live_children() == 0; }));
}

TEST_F(StartPlayer, ControlCommandsWithAndWithoutAPlayer) {
  EXPECT_EQ(testing::run_task(player_command(state, "no-such-action", std::nullopt)),
            Result<nlohmann::json>(fail("No player running")));
  EXPECT_EQ(status(), PlayerStatus{});
  testing::run_task(stop_player(state));  // nothing to stop

  ASSERT_TRUE(start());
  auto paused = testing::run_task(player_command(state, "get-property", std::string("pause")));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->dump(), R"({"data":false,"error":"success"})");
  auto unknown = testing::run_task(player_command(state, "no-such-action", std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(status().running);  // a failed action leaves the player alone

  testing::run_task(stop_player(state));
  EXPECT_EQ(status(), PlayerStatus{});
}

TEST_F(StartPlayer, ExitTimeStopTerminatesTheRecordedPlayer) {
  fake_flags("--fake-ignore-quit");
  ASSERT_TRUE(start());
  ASSERT_EQ(live_children(), 1);
  app::run_exit_cleanup(state);
  EXPECT_FALSE(status().running);
  EXPECT_EQ(live_children(), 0);
  app::run_exit_cleanup(state);  // an empty slot: nothing to do
}

}  // namespace
}  // namespace orvanta::commands::player
