// The start routine with a real main window on a private display: mpv's
// window inside it, the fallbacks to a standalone player, and the
// restoration when the player is stopped. mpv is the fake (or a script
// standing in for it), found on PATH as "mpv".
// gtest and the fake shell before X11's headers, whose Window and macros clash.
#include <gtest/gtest.h>

#include "support/fake_shell.h"

#include "commands/player/control.h"
#include "commands/player/start.h"
#include "commands/player/input_forwarding.h"
#include "integration/windows_session.h"
#include "platform/linux/shell_window_gtk.h"
#include "platform/linux/ui_thread_gtk.h"
#include "support/env_override.h"
#include "support/player_status_print.h"
#include "unit/mpv_test_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace commands::player;
using test_support::EnvOverride;

// The test app, with closures for the UI thread carried out there.
class DesktopApp : public test_support::FakeApp {
 public:
  using FakeApp::FakeApp;
  void run_on_ui_thread(std::function<void()> closure) override { platform::linux_backend::post(std::move(closure)); }
};

class EmbeddedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    x = Desktop::get().x();
    main = std::make_unique<MainWindow>(800, 600);
    auto ui_thread = on_ui<std::thread::id>([] { return std::this_thread::get_id(); });
    window = platform::linux_backend::shell_window("main", main->gtk(), main->webview(), ui_thread);
    app = std::make_shared<DesktopApp>(nullptr);
    fs::create_directories(bin);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    run_task(stop_player(state));
    app->drain();
  }

  void use_fake(const std::string& flags) {
    fs::create_symlink(fake_mpv_path(), bin / "mpv");
    ::setenv("FAKE_MPV_FLAGS", flags.c_str(), 1);
  }
  // A shell script as mpv; it appends its arguments, one line per start, to
  // the calls file.
  void use_script(const std::string& body) {
    std::ofstream(bin / "mpv") << "#!/bin/sh\necho \"$@\" >> " << calls.string() << "\n" << body;
    fs::permissions(bin / "mpv", fs::perms::owner_all);
  }
  std::vector<std::string> call_lines() {
    std::ifstream file(calls);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  Result<void> start() {
    return run_task(start_player(app, window, state, {"http://127.0.0.1:9/a.mp4", "direct", "mp4"}, "vod-1",
                                 "Título", std::nullopt, false));
  }

  // A copy of the record's fields that tell the mode.
  struct Placement {
    std::string pipe_name, log_path;
    NativeWindow parent = 0, webview = 0, mpv = 0;
  };
  Placement record() {
    auto slot = state.process->try_lock();
    if (!slot || !**slot) return {};
    const state::MpvProcess& r = ***slot;
    return {r.pipe_name, r.log_path, r.parent_hwnd, r.webview_hwnd, r.mpv_hwnd};
  }

  Display* x = nullptr;
  std::unique_ptr<MainWindow> main;
  platform::WindowPtr window;
  std::shared_ptr<DesktopApp> app;
  state::AppState state;
  testing::ScratchDir scratch;
  fs::path bin = scratch.path() / "bin";
  fs::path runtime = scratch.path() / "runtime";
  fs::path calls = scratch.path() / "calls";
  EnvOverride path{"PATH", (bin.string() + ":/usr/bin:/bin").c_str()};
  EnvOverride runtime_dir{"XDG_RUNTIME_DIR", runtime.c_str()};
  EnvOverride flags{"FAKE_MPV_FLAGS", ""};
};

TEST_F(EmbeddedStart, FullWindowPlayerCoversTheWindowAndStopPutsThePageBack) {
  use_fake("--fake-child-window");
  ASSERT_TRUE(start());
  const Placement placed = record();
  EXPECT_EQ(placed.parent, main->xid());
  EXPECT_EQ(placed.webview, main->webview_xid());
  ASSERT_NE(placed.mpv, 0u);
  EXPECT_EQ(placed.log_path, (runtime / (placed.pipe_name + "-embedded.log")).string());
  EXPECT_FALSE(main->webview_mapped());
  EXPECT_TRUE(wait_until([&] { return placement_in(x, main->xid(), placed.mpv) == Geometry{0, 0, 800, 600, IsViewable}; }))
      << placement_in(x, main->xid(), placed.mpv);
  EXPECT_EQ(FORWARD_TARGET.load(), placed.mpv);

  // The stop empties the slot; the watch task then shows the page again.
  run_task(stop_player(state));
  EXPECT_TRUE(wait_until([&] { return main->webview_mapped(); }));
  EXPECT_TRUE(wait_until([] { return FORWARD_TARGET.load() == 0; }));
  EXPECT_EQ(run_task(get_player_status(state)), PlayerStatus{});
}

TEST_F(EmbeddedStart, PreviewPlayerSitsOnItsRectangleBesideThePage) {
  use_fake("--fake-child-window");
  auto started = run_task(start_player(app, window, state, {"http://127.0.0.1:9/live.m3u8", "direct", "m3u8"}, "7",
                                       "Canal 7", ViewportInput{100, 50, 320, 180}, false));
  ASSERT_TRUE(started);
  const Placement placed = record();
  ASSERT_NE(placed.mpv, 0u);
  EXPECT_TRUE(main->webview_mapped());
  EXPECT_TRUE(wait_until([&] { return placement_in(x, main->xid(), placed.mpv) == Geometry{100, 50, 320, 180, IsViewable}; }))
      << placement_in(x, main->xid(), placed.mpv);
  EXPECT_EQ(FORWARD_TARGET.load(), 0u);
}

TEST_F(EmbeddedStart, NoWindowFromMpvFallsBackToAStandalonePlayer) {
  use_fake("");  // answers, but shows no window of its own
  ASSERT_TRUE(start());
  const Placement placed = record();
  EXPECT_EQ(placed.mpv, 0u);
  EXPECT_EQ(placed.parent, main->xid());
  EXPECT_EQ(placed.log_path, (runtime / (placed.pipe_name + ".log")).string());
  EXPECT_TRUE(main->webview_mapped());
}

TEST_F(EmbeddedStart, EarlyExitWithAStreamErrorMakesNoStandaloneAttempt) {
  use_script(
      "for a in \"$@\"; do case \"$a\" in --log-file=*) "
      "echo '[ffmpeg] tcp: HTTP error 404 Not Found' > \"${a#--log-file=}\";; esac; done\nexit 1\n");
  EXPECT_EQ(start(), Result<void>(fail("Error de conexion al stream: [ffmpeg] tcp: HTTP error 404 Not Found")));
  EXPECT_EQ(call_lines().size(), 1u);
  EXPECT_EQ(run_task(get_player_status(state)).last_error,
            "Error de conexion al stream: [ffmpeg] tcp: HTTP error 404 Not Found");
  EXPECT_TRUE(main->webview_mapped());
}

TEST_F(EmbeddedStart, EarlyExitForAnotherReasonRetriesStandaloneUnderTheSamePipe) {
  use_script("case \"$*\" in *--wid=*) exit 1;; esac\nexec " + fake_mpv_path() + " \"$@\"\n");
  ASSERT_TRUE(start());
  const auto lines = call_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("--wid="), std::string::npos);
  EXPECT_EQ(lines[1].find("--wid="), std::string::npos);
  const Placement placed = record();
  EXPECT_NE(lines[0].find("--input-ipc-server=" + (runtime / placed.pipe_name).string() + " "), std::string::npos);
  EXPECT_NE(lines[1].find("--input-ipc-server=" + (runtime / placed.pipe_name).string() + " "), std::string::npos);
  EXPECT_EQ(placed.mpv, 0u);
  EXPECT_EQ(placed.log_path, (runtime / (placed.pipe_name + ".log")).string());
  EXPECT_TRUE(main->webview_mapped());
}

}  // namespace

}  // namespace orvanta::testing
