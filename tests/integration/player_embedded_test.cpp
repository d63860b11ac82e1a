// The start routine with a real main window on a private display: mpv's
// window inside it, the fallbacks to a standalone player, and the
// restoration when the player is stopped. mpv is the fake (or a script
// standing in for it), found on PATH as "mpv".
// gtest and the fake shell before X11's headers, whose Window and macros clash.
#include <gtest/gtest.h>

#include "support/desktop_app.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "app/exit_stop.h"
#include "commands/player/control.h"
#include "commands/player/fullscreen.h"
#include "commands/player/start.h"
#include "commands/player/input_forwarding.h"
#include "commands/player/placement.h"
#include "integration/windows_session.h"
#include "platform/linux/shell_window_gtk.h"
#include "platform/ipc_transport.h"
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
using test_support::look_at_slot;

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
  // A start on the runtime, while the test goes on: full-window unless a
  // viewport or fullscreen is asked for.
  std::future<Result<void>> start_in_background(std::optional<ViewportInput> viewport = std::nullopt,
                                                 bool fullscreen = false,
                                                 std::string url = "http://127.0.0.1:9/a.mp4") {
    return asio::co_spawn(app->executor(),
                          start_player(app, window, state, {std::move(url), "direct", "mp4"}, "vod-1", "Título",
                                       viewport, fullscreen),
                          asio::use_future);
  }
  // The stored player's process id and saved window, when there is one.
  struct Stored {
    std::string pipe_name;
    pid_t pid = 0;
    NativeWindow mpv = 0;
    state::SavedWindowState saved{};
  };
  std::optional<Stored> stored() {
    return look_at_slot(state, [](std::optional<state::MpvProcess>& slot) -> std::optional<Stored> {
      if (!slot) return std::nullopt;
      return Stored{slot->pipe_name, static_cast<pid_t>(slot->child.id()), slot->mpv_hwnd, slot->saved_window};
    });
  }
  // The first stored player that `wanted` accepts, each poll one look at the
  // slot: a second look may find it emptied by a start or a stop meanwhile.
  std::optional<Stored> wait_for_stored(const std::function<bool(const Stored&)>& wanted) {
    std::optional<Stored> seen;
    (void)wait_until([&] {
      seen = stored();
      return seen && wanted(*seen);
    });
    if (seen && !wanted(*seen)) seen.reset();
    return seen;
  }
  // The window as the user has it here: neither fullscreen nor undecorated,
  // the page shown and its input its own.
  // Also laid out at its size and framed: a window not yet configured by the
  // window manager reads as 1x1, and one not yet framed reads without its
  // title bar, a size the window has only until the frame comes.
  bool window_as_the_user_had_it() {
    const auto size = window->outer_size();
    const auto inner = window->inner_size();
    return window->is_fullscreen() == Result<bool>(false) && window->is_decorated() == Result<bool>(true) &&
           size && size->width >= 800 && size->height >= 600 && inner && size->height > inner->height &&
           main->webview_mapped() &&
           FORWARD_TARGET.load() == 0 && PREVIOUS_WNDPROC.load() == 0;
  }
  std::string describe_window() {
    const auto size = window->outer_size().value_or(platform::PhysicalSize{});
    return "size " + std::to_string(size.width) + "x" + std::to_string(size.height) + ", fullscreen " +
           std::to_string(window->is_fullscreen().value_or(-1)) + ", decorated " +
           std::to_string(window->is_decorated().value_or(-1)) + ", page " +
           (main->webview_mapped() ? "shown" : "hidden") + ", forwarding to " + std::to_string(FORWARD_TARGET.load()) +
           ", hook " + std::to_string(PREVIOUS_WNDPROC.load());
  }
  PlayerStatus status() { return run_task(get_player_status(state)); }

  // A copy of the record's fields that tell the mode.
  struct Placement {
    std::string pipe_name, log_path;
    NativeWindow parent = 0, webview = 0, mpv = 0;
  };
  Placement record() {
    return look_at_slot(state, [](std::optional<state::MpvProcess>& slot) {
      if (!slot) return Placement{};
      return Placement{slot->pipe_name, slot->log_path, slot->parent_hwnd, slot->webview_hwnd, slot->mpv_hwnd};
    });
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

// mpv's IPC endpoint served by the test, for an mpv that serves none: it
// keeps every request line it reads and never answers, as a hung mpv would.
class SilentPipe {
 public:
  explicit SilentPipe(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(listener_, 16) == 0;
    server_ = std::thread([this] { serve(); });
  }
  ~SilentPipe() {
    done_ = true;
    server_.join();
    for (const auto& [fd, pending] : connections_) ::close(fd);
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  bool listening() const { return listening_; }
  // Closes every open connection without a byte, as an mpv that ends does;
  // how many were open.
  std::size_t hang_up() {
    std::promise<std::size_t> closed;
    auto count = closed.get_future();
    {
      std::lock_guard lock(mutex_);
      hang_up_ = std::move(closed);
    }
    return count.get();
  }
  // The requests read so far that contain `part`.
  int requests_with(const std::string& part) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(requests_, [&](const std::string& r) { return r.contains(part); }));
  }

 private:
  void serve() {
    while (!done_) {
      if (std::lock_guard lock(mutex_); hang_up_) {
        for (const auto& [fd, pending] : connections_) ::close(fd);
        hang_up_->set_value(connections_.size());
        hang_up_.reset();
        connections_.clear();
      }
      std::vector<pollfd> ready{{listener_, POLLIN, 0}};
      for (const auto& [fd, pending] : connections_) ready.push_back({fd, POLLIN, 0});
      if (::poll(ready.data(), ready.size(), 50) <= 0) continue;
      if (ready[0].revents & POLLIN) {
        if (int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) connections_[fd];
      }
      for (std::size_t i = 1; i < ready.size(); ++i) {
        if (ready[i].revents == 0) continue;
        char buffer[1024];
        const ssize_t count = ::read(ready[i].fd, buffer, sizeof(buffer));
        if (count <= 0) {  // the client gave up waiting
          ::close(ready[i].fd);
          connections_.erase(ready[i].fd);
          continue;
        }
        std::string& pending = connections_[ready[i].fd];
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
          std::lock_guard lock(mutex_);
          requests_.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
      }
    }
  }

  std::string path_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> done_{false};
  std::map<int, std::string> connections_;  // server thread only
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::optional<std::promise<std::size_t>> hang_up_;
  std::thread server_;
};

// A start whose player is stopped or replaced while it waits for mpv to
// answer ends its probes then, instead of probing a player that is gone:
// the probes that reach the endpoint stop there.
enum class PlayerGone { Stopped, Replaced };
class ProbesOfAPlayerThatIsGone : public EmbeddedStart, public ::testing::WithParamInterface<PlayerGone> {};

TEST_P(ProbesOfAPlayerThatIsGone, EndAtOnce) {
  use_fake("--fake-child-window --fake-no-ipc");  // placed in the window, serves no IPC
  auto starting = start_in_background();
  const auto silent = wait_for_stored([](const Stored&) { return true; });
  ASSERT_TRUE(silent);
  const std::string silent_pipe = silent->pipe_name;
  auto endpoint = platform::ipc_endpoint_path(silent_pipe);
  ASSERT_TRUE(endpoint);
  SilentPipe pipe(*endpoint);
  ASSERT_TRUE(pipe.listening());
  ASSERT_TRUE(wait_until([&] { return pipe.requests_with("\"pause\"") >= 1; }));
  EXPECT_FALSE(main->webview_mapped());

  if (GetParam() == PlayerGone::Stopped) {
    run_task(stop_player(state));
  } else {
    ::setenv("FAKE_MPV_FLAGS", "--fake-child-window", 1);
    ASSERT_TRUE(start());
  }
  // By now the player is out of the slot; a probe that had looked at the
  // slot just before may still reach the endpoint, no other.
  const int probes_while_there = pipe.requests_with("\"pause\"");
  EXPECT_EQ(starting.get(), Result<void>(fail(GetParam() == PlayerGone::Stopped ? PLAYBACK_STOPPED : PLAYBACK_REPLACED)));
  EXPECT_LE(pipe.requests_with("\"pause\""), probes_while_there + 1);
  EXPECT_LT(pipe.requests_with("\"pause\""), READY_PROBE_ATTEMPTS);

  if (GetParam() == PlayerGone::Stopped) {
    EXPECT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
    EXPECT_EQ(status(), PlayerStatus{});
  } else {
    // The newer player keeps the window and the page's input.
    const auto newer = stored();
    ASSERT_TRUE(newer);
    EXPECT_NE(newer->pipe_name, silent_pipe);
    EXPECT_TRUE(wait_until([&] { return FORWARD_TARGET.load() == newer->mpv && PREVIOUS_WNDPROC.load() != 0; }))
        << describe_window() << ", newer mpv " << newer->mpv;
    EXPECT_FALSE(main->webview_mapped());
    EXPECT_TRUE(status().running);
  }
}

INSTANTIATE_TEST_SUITE_P(EmbeddedStart, ProbesOfAPlayerThatIsGone,
                         ::testing::Values(PlayerGone::Stopped, PlayerGone::Replaced),
                         [](const auto& info) { return info.param == PlayerGone::Stopped ? "Stopped" : "Replaced"; });

// The latest play or stop wins over a start whose mpv is not recorded yet
// (its window still searched for): the overtaken start ends its own mpv,
// leaves the window to the newer play, or as the user had it after a stop,
// and says why; the newer play succeeds.
class OvertakenBeforeItsRecord : public EmbeddedStart, public ::testing::WithParamInterface<PlayerGone> {};

TEST_P(OvertakenBeforeItsRecord, GivesWayToTheLatestRequest) {
  ASSERT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
  use_fake("");  // shows no window in the main window: searched for up to 5 s
  auto first = start_in_background();
  ASSERT_TRUE(wait_until([] { return live_children("mpv") == 1; }));
  EXPECT_FALSE(status().running);

  if (GetParam() == PlayerGone::Stopped) {
    run_task(stop_player(state));
    EXPECT_EQ(first.get(), Result<void>(fail(PLAYBACK_STOPPED)));
    EXPECT_TRUE(wait_until([] { return live_children("mpv") == 0; })) << live_children("mpv");
    EXPECT_EQ(status(), PlayerStatus{});
    EXPECT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
    return;
  }
  ::setenv("FAKE_MPV_FLAGS", "--fake-child-window", 1);
  EXPECT_TRUE(run_task(start_player(app, window, state, {"http://127.0.0.1:9/b.mp4", "direct", "mp4"}, "vod-2",
                                    "Otro", std::nullopt, false)));
  EXPECT_EQ(first.get(), Result<void>(fail(PLAYBACK_REPLACED)));
  EXPECT_TRUE(wait_until([] { return live_children("mpv") == 1; })) << live_children("mpv");
  EXPECT_EQ(status().vod_id, "vod-2");
  const auto newer = stored();
  ASSERT_TRUE(newer);
  EXPECT_TRUE(wait_until([&] { return FORWARD_TARGET.load() == newer->mpv && PREVIOUS_WNDPROC.load() != 0; }))
      << describe_window() << ", newer mpv " << newer->mpv;
  EXPECT_FALSE(main->webview_mapped());
}

INSTANTIATE_TEST_SUITE_P(EmbeddedStart, OvertakenBeforeItsRecord,
                         ::testing::Values(PlayerGone::Stopped, PlayerGone::Replaced),
                         [](const auto& info) { return info.param == PlayerGone::Stopped ? "Stopped" : "Replaced"; });

// A fullscreen channel whose mpv shows no window inside the main window
// plays in mpv's own window, which covers the screen by itself: the main
// window goes back as the user had it and stays so after the stop, and the
// next start saves it as the user had it.
TEST_F(EmbeddedStart, FullscreenChannelInItsOwnWindowLeavesTheWindowAsTheUserHadIt) {
  ASSERT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
  const state::SavedWindowState users = capture_window_state(*window);
  use_fake("");
  ASSERT_TRUE(run_task(start_player(app, window, state, {"http://127.0.0.1:9/live.m3u8", "direct", "m3u8"}, "7",
                                    "Canal 7", std::nullopt, true)));
  EXPECT_EQ(record().mpv, 0u);
  EXPECT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
  run_task(stop_player(state));
  EXPECT_TRUE(wait_until([&] { return !status().running && window_as_the_user_had_it(); })) << describe_window();

  ::setenv("FAKE_MPV_FLAGS", "--fake-child-window", 1);
  ASSERT_TRUE(start());
  const auto film = stored();
  ASSERT_TRUE(film);
  EXPECT_EQ(film->saved.was_fullscreen, false);
  EXPECT_EQ(film->saved.was_decorated, true);
  EXPECT_EQ(film->saved.size, users.size);
}

// A preview made fullscreen and back, then the window moved by the user, then
// a film: the film takes the window where the user left it, and its stop
// leaves it there. The fullscreen round trip leaves no saved state of its
// own for a later put-back to undo the move with.
TEST_F(EmbeddedStart, WindowMovedAfterAFullscreenRoundTripStaysWhereTheUserPutIt) {
  ASSERT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
  use_fake("--fake-child-window");
  ASSERT_TRUE(run_task(start_player(app, window, state, {"http://127.0.0.1:9/live.m3u8", "direct", "m3u8"}, "7",
                                    "Canal 7", ViewportInput{100, 50, 320, 180}, false)));
  ASSERT_TRUE(run_task(enter_player_fullscreen(app, window, state)));
  ASSERT_TRUE(run_task(exit_player_fullscreen_to_preview_inner(app, window, state)));
  ASSERT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
  const state::SavedWindowState before = capture_window_state(*window);
  ASSERT_TRUE(before.position);

  main->move(before.position->x + 60, before.position->y + 40);
  std::optional<state::SavedWindowState> moved;
  ASSERT_TRUE(wait_until([&] {
    moved = capture_window_state(*window);
    return moved->position && moved->position->x != before.position->x;
  }));
  ASSERT_TRUE(start());
  EXPECT_EQ(capture_window_state(*window).position, moved->position);
  run_task(stop_player(state));
  EXPECT_TRUE(wait_until([&] { return !status().running && window_as_the_user_had_it(); })) << describe_window();
  EXPECT_EQ(capture_window_state(*window).position, moved->position);
}

// A probe in flight when its mpv ends reads the closed pipe as an answer
// (no bytes read is mpv's "ok"): that answer comes from a player that is
// gone, and the start is not ready.
TEST_F(EmbeddedStart, AProbeAnsweredByAnEndedMpvDoesNotCount) {
  use_fake("--fake-child-window --fake-no-ipc");
  auto starting = start_in_background();
  const auto player = wait_for_stored([](const Stored&) { return true; });
  ASSERT_TRUE(player);
  auto endpoint = platform::ipc_endpoint_path(player->pipe_name);
  ASSERT_TRUE(endpoint);
  SilentPipe pipe(*endpoint);
  ASSERT_TRUE(pipe.listening());
  ASSERT_TRUE(wait_until([&] { return pipe.requests_with("\"pause\"") >= 1; }));

  // mpv ends while the probe waits for its answer (3 s at most), then its
  // pipe closes.
  ::kill(player->pid, SIGKILL);
  auto is_zombie = [pid = player->pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "Z";
  };
  ASSERT_TRUE(wait_until(is_zombie));
  EXPECT_EQ(pipe.hang_up(), 1u);

  EXPECT_EQ(starting.get(), Result<void>(fail("mpv did not become ready (ipc timeout)")));
  EXPECT_FALSE(status().running);
  EXPECT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
}

// A start that changes the main window (a fullscreen channel, or a preview
// made fullscreen while mpv is still probed) replaced by a film while it
// waits for mpv to answer: the film saves the window as the user had it, not
// as the first start made it, and however the film ends, the window ends as
// the user had it. So does the next start find it.
enum class First { FullscreenChannel, PreviewMadeFullscreen };
enum class FilmEnds { Stopped, MpvEnds, NeverReady };
struct OverlapCase {
  const char* name;
  First first;
  FilmEnds film_ends;
};
void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }
class OverlappingStarts : public EmbeddedStart, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlappingStarts, LeaveTheWindowAsTheUserHadIt) {
  const OverlapCase& c = GetParam();
  ASSERT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
  const state::SavedWindowState users = capture_window_state(*window);

  // Placed, reads and never answers: its probes outlast the film's start.
  use_fake("--fake-child-window --fake-no-answer");
  auto first = c.first == First::FullscreenChannel ? start_in_background(std::nullopt, true)
                                                   : start_in_background(ViewportInput{100, 50, 320, 180});
  const auto first_player = wait_for_stored([](const Stored& s) { return s.mpv != 0; });
  ASSERT_TRUE(first_player);
  const std::string first_pipe = first_player->pipe_name;
  if (c.first == First::PreviewMadeFullscreen) {
    ASSERT_TRUE(run_task(enter_player_fullscreen(app, window, state)));
  }
  ASSERT_TRUE(wait_until([&] { return window->is_fullscreen() == Result<bool>(true); }));

  ::setenv("FAKE_MPV_FLAGS", c.film_ends == FilmEnds::NeverReady ? "--fake-child-window --fake-no-ipc"
                                                                   : "--fake-child-window", 1);
  auto film = start_in_background();
  const auto film_stored = wait_for_stored([&](const Stored& s) { return s.pipe_name != first_pipe; });
  ASSERT_TRUE(film_stored);
  const Stored film_player = *film_stored;
  EXPECT_EQ(film_player.saved.was_fullscreen, false);
  EXPECT_EQ(film_player.saved.was_decorated, true);
  EXPECT_EQ(film_player.saved.size, users.size);
  // The film has the window now: not fullscreen, as the user had it.
  EXPECT_TRUE(wait_until([&] { return window->is_fullscreen() == Result<bool>(false); }));
  EXPECT_EQ(first.get(), Result<void>(fail(PLAYBACK_REPLACED)));
  EXPECT_FALSE(main->webview_mapped());

  switch (c.film_ends) {
    case FilmEnds::Stopped:
      ASSERT_TRUE(film.get());
      run_task(stop_player(state));
      break;
    case FilmEnds::MpvEnds:
      ASSERT_TRUE(film.get());
      ::kill(film_player.pid, SIGKILL);
      break;
    case FilmEnds::NeverReady:
      ::kill(film_player.pid, SIGKILL);
      EXPECT_FALSE(film.get());
      break;
  }
  EXPECT_TRUE(wait_until([&] { return !status().running && window_as_the_user_had_it(); })) << describe_window();

  ::setenv("FAKE_MPV_FLAGS", "--fake-child-window", 1);
  ASSERT_TRUE(run_task(start_player(app, window, state, {"http://127.0.0.1:9/live.m3u8", "direct", "m3u8"}, "7",
                                    "Canal 7", std::nullopt, true)));
  const auto channel = stored();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->saved.was_fullscreen, false);
  EXPECT_EQ(channel->saved.was_decorated, true);
  run_task(stop_player(state));
  EXPECT_TRUE(wait_until([&] { return window_as_the_user_had_it(); })) << describe_window();
}

INSTANTIATE_TEST_SUITE_P(
    EmbeddedStart, OverlappingStarts,
    ::testing::Values(OverlapCase{"ChannelThenFilmStopped", First::FullscreenChannel, FilmEnds::Stopped},
                      OverlapCase{"ChannelThenFilmWhoseMpvEnds", First::FullscreenChannel, FilmEnds::MpvEnds},
                      OverlapCase{"ChannelThenFilmNeverReady", First::FullscreenChannel, FilmEnds::NeverReady},
                      OverlapCase{"FullscreenPreviewThenFilmStopped", First::PreviewMadeFullscreen, FilmEnds::Stopped},
                      OverlapCase{"FullscreenPreviewThenFilmNeverReady", First::PreviewMadeFullscreen,
                                  FilmEnds::NeverReady}),
    [](const auto& info) { return std::string(info.param.name); });

// A fullscreen start whose mpv cannot be started leaves the window as it
// found it.
TEST_F(EmbeddedStart, FullscreenStartWithoutMpvPutsTheWindowBack) {
  struct Case {
    const char* name;
    std::string title;
    bool mpv_on_path;
    std::string error_start;
  };
  const Case cases[] = {
      {"no mpv", "Canal 7", false, "mpv binary not found. Searched:"},
      {"title too long for a command line", std::string(200000, 'x'), true, "Failed to spawn mpv: "},
  };
  use_fake("--fake-child-window");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvOverride only_bin("PATH", c.mpv_on_path ? bin.c_str() : scratch.path().c_str());
    ASSERT_EQ(window->is_fullscreen(), Result<bool>(false));
    auto started = run_task(start_player(app, window, state, {"http://127.0.0.1:9/live.m3u8", "direct", "m3u8"},
                                         "7", c.title, std::nullopt, true));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with(c.error_start)) << started.error().substr(0, 200);
    EXPECT_TRUE(wait_until([&] { return window->is_fullscreen() == Result<bool>(false); }));
    EXPECT_EQ(window->is_decorated(), Result<bool>(true));
    EXPECT_TRUE(main->webview_mapped());
    EXPECT_EQ(run_task(exit_player_fullscreen_to_preview_inner(app, window, state)),
              Result<void>(fail("No player running")));
  }
}

// A standalone retry that ends at once is the start's error with its exit
// code, as a first standalone start's is, not twelve unanswered probes.
TEST_F(EmbeddedStart, StandaloneRetryThatExitsAtOnceReportsItsExitCode) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"embedded mpv exits at once", "exit 3\n"},
      {"embedded mpv shows no window", "case \"$*\" in *--wid=*) exec sleep 60;; esac\nexit 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls);
    use_script(c.script);
    EXPECT_EQ(start(), Result<void>(fail("mpv exited immediately: exit code: 3")));
    EXPECT_EQ(call_lines().size(), 2u);
    EXPECT_EQ(status(), (PlayerStatus{false, std::nullopt, std::nullopt, "mpv exited immediately: exit code: 3"}));
    EXPECT_TRUE(main->webview_mapped());
  }
}

TEST_F(EmbeddedStart, ExitBeforeTheStartRecordsItsMpvEndsThatMpv) {
  use_fake("");  // shows no window: the start is slow to record it
  auto starting = start_in_background();
  ASSERT_TRUE(wait_until([] { return live_children("mpv") == 1; }));
  app::run_exit_cleanup(state);
  EXPECT_EQ(live_children("mpv"), 0);
  // Nor does the start spawn another once the program is ending.
  (void)starting.get();
  EXPECT_EQ(live_children("mpv"), 0);
  EXPECT_FALSE(status().running);
}

// Fullscreen and preview commands that a running player refuses, or that
// only store a rectangle: the window, mpv's window and the record stay as
// they were (but for the stored rectangle).
enum class PlayerKind { Standalone, FullWindow, Fullscreen };
enum class Command { EnterFullscreen, ExitToPreview, SetViewport };
struct RefusalCase {
  const char* name;
  PlayerKind player;
  Command command;
  Result<void> reply;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class PlayerCommandsThatChangeNothing : public EmbeddedStart, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // What the user sees and what the record keeps.
  struct Scene {
    bool fullscreen = false, decorated = false, webview_mapped = false;
    Geometry mpv{};
    std::optional<state::ViewportRect> viewport{};
    state::SavedWindowState saved{};
    bool is_fullscreen = false;
    bool operator==(const Scene&) const = default;
  };
  Scene scene() {
    Scene now;
    now.fullscreen = window->is_fullscreen().value_or(false);
    now.decorated = window->is_decorated().value_or(false);
    now.webview_mapped = main->webview_mapped();
    look_at_slot(state, [&](std::optional<state::MpvProcess>& slot) {
      if (!slot) return 0;
      if (slot->mpv_hwnd != 0) now.mpv = placement_in(x, main->xid(), slot->mpv_hwnd);
      now.viewport = slot->viewport;
      now.saved = slot->saved_window;
      now.is_fullscreen = slot->is_fullscreen;
      return 0;
    });
    return now;
  }
  // An embedded player's window over the whole client area.
  bool covers_window() {
    const Geometry area = geometry(x, main->xid());
    const Scene now = scene();
    return now.mpv == Geometry{0, 0, area.width, area.height, IsViewable};
  }
  Result<void> run(Command command) {
    switch (command) {
      case Command::EnterFullscreen: return run_task(enter_player_fullscreen(app, window, state));
      case Command::ExitToPreview: return run_task(exit_player_fullscreen_to_preview_inner(app, window, state));
      case Command::SetViewport: return run_task(set_player_viewport(window, state, ViewportInput{40, 30, 320, 180}));
    }
    return fail("unknown command");
  }
};

TEST_P(PlayerCommandsThatChangeNothing, LeaveThePlayerAndTheWindowAsTheyWere) {
  const RefusalCase& c = GetParam();
  if (c.player == PlayerKind::Standalone) {
    use_script("case \"$*\" in *--wid=*) exit 1;; esac\nexec " + fake_mpv_path() + " \"$@\"\n");
  } else {
    use_fake("--fake-child-window");
  }
  ASSERT_TRUE(start());
  if (c.player == PlayerKind::Fullscreen) {
    ASSERT_TRUE(run(Command::EnterFullscreen));
    ASSERT_TRUE(window->is_fullscreen().value_or(false));
  }
  if (c.player != PlayerKind::Standalone) {
    ASSERT_TRUE(wait_until([&] { return covers_window(); })) << scene().mpv;
  }

  Scene expected = scene();
  EXPECT_EQ(run(c.command), c.reply);
  if (c.command == Command::SetViewport) expected.viewport = state::ViewportRect{40, 30, 320, 180};
  EXPECT_EQ(scene(), expected) << "mpv " << scene().mpv << ", was " << expected.mpv;
  EXPECT_TRUE(status().running);
}

INSTANTIATE_TEST_SUITE_P(
    EmbeddedStart, PlayerCommandsThatChangeNothing,
    ::testing::Values(
        RefusalCase{"StandaloneRefusesFullscreen", PlayerKind::Standalone, Command::EnterFullscreen,
                    fail("No embedded player running")},
        RefusalCase{"StandaloneRefusesThePreview", PlayerKind::Standalone, Command::ExitToPreview,
                    fail("No embedded player running")},
        RefusalCase{"StandaloneOnlyStoresAViewport", PlayerKind::Standalone, Command::SetViewport, {}},
        RefusalCase{"FullWindowHasNoPreviewToReturnTo", PlayerKind::FullWindow, Command::ExitToPreview,
                    fail("No preview viewport stored")},
        RefusalCase{"SecondFullscreenChangesNothing", PlayerKind::Fullscreen, Command::EnterFullscreen, {}},
        RefusalCase{"FullscreenOnlyStoresAViewport", PlayerKind::Fullscreen, Command::SetViewport, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace orvanta::testing
