// Playback with Debian's real mpv under Xvfb, driven from the demo page:
// where mpv's video sits in the main window and on the screen, what the page
// hears back, and what is left when mpv or the window goes away.

#include <signal.h>

#include "e2e/player_harness.h"

using e2e::PlayerSession;
using e2e::Rect;
using e2e::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const json NOTHING_PLAYS_IDLE = {{"running", false}, {"vod_id", nullptr}, {"title", nullptr}, {"last_error", nullptr}};

bool starts_with(const json& value, const std::string& prefix) {
  return value.is_string() && value.get<std::string>().starts_with(prefix);
}

void expect_ok(const json& answer, PlayerSession& s) {
  ASSERT_EQ(answer["ok"], true) << answer.dump() << "\n" << s.log();
}

void expect_running(PlayerSession& s, const std::string& content_id, const std::string& title) {
  json status = s.pilot.status();
  EXPECT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["vod_id"], content_id) << status.dump();
  EXPECT_EQ(status["title"], title) << status.dump();
}

TEST(PlayerEndToEnd, PreviewStaysOnItsBoxThroughWindowChangesAndFullscreen) {
  PlayerSession s;
  expect_ok(s.pilot.op("playPreview"), s);
  expect_running(s, "7", "Canal 7 en directo");
  EXPECT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();

  // The main window moved and resized: the page's box moves with the layout.
  const Rect before = s.preview_rect();
  s.session.client.xdotool("windowmove " + std::to_string(s.main) + " 150 90");
  s.session.client.xdotool("windowsize " + std::to_string(s.main) + " 1100 760");
  EXPECT_TRUE(wait_until([&] { return s.client_area().width == 1100 && s.preview_rect() != before; }, 20s))
      << s.describe_state();
  EXPECT_TRUE(wait_until([&] { return s.preview_shown(); }, 20s)) << s.describe_state();

  // The page's own layout changes the box without any window change.
  const Rect narrow = s.preview_rect();
  s.pilot.step({{"op", "wide"}, {"on", true}});
  EXPECT_TRUE(wait_until([&] { return s.preview_rect().width > narrow.width && s.preview_shown(); }, 20s))
      << s.describe_state();

  expect_ok(s.pilot.op("enterFullscreen"), s);
  EXPECT_TRUE(wait_until([&] {
    Rect area = s.client_area();
    return area.width == 1920 && area.height == 1080 && s.fills_window();
  }, 20s)) << s.describe_state();

  expect_ok(s.pilot.op("backToPreview"), s);
  EXPECT_TRUE(wait_until([&] { return s.client_area().width == 1100 && s.preview_shown(); }, 20s))
      << s.describe_state();
  // Nothing stretches mpv back over the window afterwards.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(s.preview_shown()) << s.describe_state();
  expect_running(s, "7", "Canal 7 en directo");
}

TEST(PlayerEndToEnd, CornerClickReturnsToPreviewAndPageKeysStayInThePage) {
  PlayerSession s;
  expect_ok(s.pilot.op("playPreview"), s);
  EXPECT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();

  expect_ok(s.pilot.op("enterFullscreen"), s);
  ASSERT_TRUE(wait_until([&] { return s.fills_window(); }, 20s)) << s.describe_state();
  s.session.client.xdotool("mousemove --window " + std::to_string(s.main) + " 10 10 click 1");
  EXPECT_TRUE(wait_until([&] { return s.client_area().width != 1920 && s.preview_shown(); }, 20s))
      << s.describe_state();

  // Keys typed into a focused field of the page reach the field, not mpv
  // ("q" would quit it, a space would pause it).
  s.session.client.xdotool("windowactivate --sync " + std::to_string(s.main));
  json field = s.pilot.op("focusSearch");
  ASSERT_EQ(field["focused"], "search") << field.dump();
  s.session.client.xdotool("mousemove --window " + std::to_string(s.main) + " " + std::to_string(field["x"].get<int>()) +
                           " " + std::to_string(field["y"].get<int>()) + " click 1");
  s.session.client.xdotool("type --delay 50 'q p'");
  EXPECT_TRUE(wait_until([&] { return s.pilot.op("searchText")["value"] == "q p"; }, 10s))
      << s.pilot.op("searchText").dump();
  EXPECT_EQ(s.pilot.property("get-pause")["value"]["data"], false);
  expect_running(s, "7", "Canal 7 en directo");
  EXPECT_EQ(s.mpv_pids().size(), 1u);

  // Pause and resume as mpv sees them, and a property query.
  expect_ok(s.pilot.action("pause"), s);
  EXPECT_EQ(s.pilot.property("get-pause")["value"]["data"], true);
  expect_ok(s.pilot.action("resume"), s);
  EXPECT_EQ(s.pilot.property("get-pause")["value"]["data"], false);
  json position = s.pilot.property("get-property", "time-pos");
  EXPECT_EQ(position["value"]["error"], "success") << position.dump();
  EXPECT_TRUE(position["value"]["data"].is_number()) << position.dump();
  json unknown = s.pilot.action("Pause");
  EXPECT_EQ(unknown["error"], "Unknown mpv command: Pause") << unknown.dump();

  // Stopping ends mpv and leaves the page as it was.
  expect_ok(s.pilot.op("stop"), s);
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 20s)) << s.describe_state();
  EXPECT_EQ(s.pilot.status(), NOTHING_PLAYS_IDLE);
  EXPECT_EQ(s.pilot.action("pause")["error"], "No player running");
}

TEST(PlayerEndToEnd, FilmFillsTheWindowAndAKilledMpvIsReported) {
  PlayerSession s;
  expect_ok(s.pilot.op("playFilm"), s);
  expect_running(s, "demo-title", "Película de demostración");
  EXPECT_TRUE(wait_until([&] {
    if (!s.fills_window()) return false;
    auto shot = s.screenshot();
    Rect area = s.client_area();
    return shot && shot->shows_video(s.on_screen({0, 0, area.width, area.height}));
  }, 30s)) << s.describe_state();

  pid_t mpv = s.mpv_pid();
  ASSERT_NE(mpv, 0);
  ASSERT_EQ(::kill(mpv, SIGTERM), 0);
  json status;
  EXPECT_TRUE(wait_until([&] {
    status = s.pilot.status();
    return status["running"] == false;
  }, 20s)) << status.dump();
  EXPECT_TRUE(starts_with(status["last_error"], "mpv cerrado: ")) << status.dump();
  EXPECT_TRUE(wait_until([&] { return s.web_view_visible(); }, 20s)) << s.describe_state();
  // A film is no preview: the page is not asked to show one again.
  EXPECT_EQ(s.pilot.op("restoreEvents"), json::array());
}

TEST(PlayerEndToEnd, FullscreenPreviewWhoseMpvEndsAsksThePageForThePreview) {
  PlayerSession s;
  expect_ok(s.pilot.op("playPreview"), s);
  EXPECT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();
  const Rect window_before = s.client_area();
  expect_ok(s.pilot.op("enterFullscreen"), s);
  ASSERT_TRUE(wait_until([&] { return s.fills_window(); }, 20s)) << s.describe_state();

  ASSERT_EQ(::kill(s.mpv_pid(), SIGKILL), 0);
  json events;
  EXPECT_TRUE(wait_until([&] {
    events = s.pilot.op("restoreEvents");
    return !events.empty();
  }, 20s)) << s.log();
  EXPECT_EQ(events, json::parse(R"([{"streamId":"7","title":"Canal 7 en directo"}])"));
  json status = s.pilot.status();
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(starts_with(status["last_error"], "mpv cerrado: ")) << status.dump();
  EXPECT_TRUE(wait_until([&] { return s.web_view_visible() && s.client_area().width == window_before.width; }, 20s))
      << s.describe_state();
}

TEST(PlayerEndToEnd, FullscreenChannelAndClosingTheWindowLeavesNoMpv) {
  PlayerSession s;
  expect_ok(s.pilot.op("playFullscreen"), s);
  expect_running(s, "7", "Canal 7 en directo");
  EXPECT_TRUE(wait_until([&] {
    Rect area = s.client_area();
    return area.width == 1920 && area.height == 1080 && s.fills_window();
  }, 30s)) << s.describe_state();
  ASSERT_EQ(s.mpv_pids().size(), 1u);

  s.x.wm_close(s.main);
  EXPECT_TRUE(e2e::exited_cleanly(s.session.client.process().wait_exit(30s), s.log()));
  // The stop at exit ended mpv before the client ended: none outlived it.
  auto orphans = s.mpv_orphans();
  EXPECT_TRUE(orphans.empty()) << test_support::describe(orphans);
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty(); }, 10s)) << s.mpv_pids().size() << " mpv left";
}

// Media whose server answers with an HTTP error: the start says so and does
// not try mpv's own window. (Titles: a live channel's mpv opens its window
// before it reads the stream, so its failure can come after the start.)
TEST(PlayerEndToEnd, StreamWithAnHttpErrorIsReportedWithoutStandaloneAttempt) {
  PlayerSession s;
  auto spawns = [&] {
    const std::string log = s.log();
    std::size_t count = 0;
    for (std::size_t at = log.find("Spawning mpv:"); at != std::string::npos; at = log.find("Spawning mpv:", at + 1)) {
      ++count;
    }
    return count;
  };
  for (const auto& [vod_id, status_line] : {std::pair{"sin-video-404", "HTTP error 404"}, {"sin-video-500", "HTTP error 500"}}) {
    SCOPED_TRACE(vod_id);
    const std::size_t spawns_before = spawns();
    json answer = s.pilot.step({{"op", "playFilmId"}, {"vodId", vod_id}, {"title", "Sin vídeo"}}, 90s);
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_TRUE(starts_with(answer["error"], "Error de conexion al stream: ")) << answer.dump();
    json status = s.pilot.status();
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["last_error"], answer["error"]);
    EXPECT_EQ(spawns(), spawns_before + 1) << s.log();
    EXPECT_EQ(s.log().find("standalone"), std::string::npos) << s.log();
    // mpv's own log names the HTTP status that ended it.
    std::string mpv_logs;
    for (const auto& entry : std::filesystem::directory_iterator(s.dir() / "runtime")) {
      if (entry.path().string().ends_with("-embedded.log")) mpv_logs += e2e::read_file(entry.path());
    }
    EXPECT_NE(mpv_logs.find(status_line), std::string::npos) << mpv_logs;
    EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 10s)) << s.describe_state();
  }
}

// Real mpv in its own window, where the start falls back to a standalone
// player.
TEST(PlayerEndToEnd, StandaloneMpvPlaysInItsOwnWindow) {
  e2e::StandaloneOnlyMpv standalone;
  PlayerSession s(standalone.env());

  expect_ok(s.pilot.op("playFilm"), s);
  expect_running(s, "demo-title", "Película de demostración");
  EXPECT_NE(s.log().find("Not a stream error — retrying as standalone"), std::string::npos) << s.log();
  EXPECT_NE(s.log().find("mpv spawned (mode=standalone"), std::string::npos) << s.log();
  pid_t mpv = s.mpv_pid();
  ASSERT_NE(mpv, 0);
  EXPECT_TRUE(wait_until([&] { return !s.x.toplevels_of(mpv).empty(); }, 30s)) << "no window of mpv's own";
  EXPECT_FALSE(s.x.player_child(s.main, mpv).has_value());
  EXPECT_TRUE(s.web_view_visible()) << s.describe_state();
  json pause = s.pilot.property("get-pause");
  EXPECT_EQ(pause["value"]["data"], false) << pause.dump();
  expect_ok(s.pilot.op("stop"), s);
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty(); }, 20s));
}

// mpv in its own window does not go with the main window: the exit stops it.
TEST(PlayerEndToEnd, ClosingTheWindowEndsAStandaloneMpv) {
  e2e::StandaloneOnlyMpv standalone;
  PlayerSession s(standalone.env());
  expect_ok(s.pilot.op("playFilm"), s);
  ASSERT_NE(s.log().find("mpv spawned (mode=standalone"), std::string::npos) << s.log();
  pid_t mpv = s.mpv_pid();
  ASSERT_NE(mpv, 0);
  ASSERT_TRUE(wait_until([&] { return !s.x.toplevels_of(mpv).empty(); }, 30s)) << "no window of mpv's own";

  s.x.wm_close(s.main);
  EXPECT_TRUE(e2e::exited_cleanly(s.session.client.process().wait_exit(30s), s.log()));
  // The stop at exit ended mpv before the client ended: none outlived it.
  auto orphans = s.mpv_orphans();
  EXPECT_TRUE(orphans.empty()) << test_support::describe(orphans);
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty(); }, 10s)) << s.mpv_pids().size() << " mpv left";
}

// What a page can send that no layout or control gives: errors or a sound
// state, the client alive, and never more than one mpv.
TEST(PlayerEndToEnd, OddPageInputLeavesTheClientAliveWithAtMostOneMpv) {
  PlayerSession s;
  auto at_most_one_mpv = [&] { return s.mpv_pids().size() <= 1; };

  // Without a player, and with rectangles JSON cannot carry.
  json nan = s.pilot.step({{"op", "oddViewport"}, {"kind", "nan"}});
  EXPECT_EQ(nan["error"],
            "invalid args `viewport` for command `set_player_viewport`: invalid type: null, expected f64")
      << nan.dump();
  EXPECT_EQ(s.pilot.step({{"op", "oddViewport"}, {"kind", "huge"}})["error"], "No player running");

  expect_ok(s.pilot.op("playPreview"), s);
  EXPECT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();
  for (const std::string kind : {"nan", "infinite", "huge", "negative"}) {
    SCOPED_TRACE(kind);
    json answer = s.pilot.step({{"op", "oddViewport"}, {"kind", kind}});
    if (kind == "nan" || kind == "infinite") EXPECT_EQ(answer["ok"], false) << answer.dump();
    else EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(s.session.client.process().running());
  }
  // The page's next layout puts the player back on its box.
  s.pilot.step({{"op", "wide"}, {"on", true}});
  EXPECT_TRUE(wait_until([&] { return s.preview_shown(); }, 20s)) << s.describe_state();

  // Odd values for player actions: mpv's own error or a value, the player on.
  const std::pair<const char*, const char*> actions[] = {
      {"seek", "not-a-time"}, {"seek-relative", "1e400"}, {"volume", "-5"}, {"volume", "100000"},
      {"sub-track", "999"},   {"audio-track", "x"},       {"get-property", "no-such-property"},
      {"send-episode-data", "{not json"},
  };
  for (const auto& [command, value] : actions) {
    SCOPED_TRACE(command + std::string(" ") + value);
    json answer = s.pilot.action(command, value);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
  }
  expect_running(s, "7", "Canal 7 en directo");
  EXPECT_EQ(s.pilot.property("get-pause")["value"]["data"], false);

  // A second play request while the first starts: one player remains.
  json both = s.pilot.step({{"op", "together"}, {"steps", {{{"op", "playFilm"}}, {{"op", "playPreview"}}}}}, 120s);
  EXPECT_TRUE(both.is_array()) << both.dump();
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().size() == 1; }, 30s)) << s.mpv_pids().size();
  EXPECT_EQ(s.pilot.status()["running"], true);

  // The page reloads while a player starts.
  s.pilot.step({{"op", "detached"}, {"step", {{"op", "playFilm"}}}});
  s.pilot.op("reload");
  ASSERT_TRUE(s.session.service.report("reloaded", 60s)) << s.log();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(at_most_one_mpv()) << s.mpv_pids().size();
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(s.session.client.process().running());
  expect_ok(s.pilot.op("stop"), s);
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty(); }, 20s));
}

}  // namespace
