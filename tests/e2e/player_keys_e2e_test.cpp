// Keys with Debian's real mpv under Xvfb: typed into the main window while
// mpv fills it, they reach mpv, whatever the preview, fullscreen and window
// changes before; typed into the page while it shows a preview, they stay
// with the page. mpv's pause is read over its IPC socket.

#include "e2e/player_harness.h"

using e2e::PlayerSession;
using e2e::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

void expect_ok(const json& answer, PlayerSession& s) {
  ASSERT_EQ(answer["ok"], true) << answer.dump() << "\n" << s.log();
}

json paused(PlayerSession& s) { return s.pilot.property("get-pause")["value"]["data"]; }

// A key typed as the user types it: to whatever window the client has left
// the keyboard focus on, the pointer over the video.
void type_into_main_window(PlayerSession& s, const std::string& key) {
  s.session.client.xdotool("mousemove --window " + std::to_string(s.main) + " 400 300");
  s.session.client.xdotool("key " + key);
}

// Space pauses and resumes, then `q` quits mpv and the page comes back.
void keys_drive_the_player(PlayerSession& s) {
  ASSERT_EQ(paused(s), false);
  type_into_main_window(s, "space");
  EXPECT_TRUE(wait_until([&] { return paused(s) == true; }, 20s)) << s.log();
  type_into_main_window(s, "space");
  EXPECT_TRUE(wait_until([&] { return paused(s) == false; }, 20s)) << s.log();
  type_into_main_window(s, "q");
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 20s)) << s.describe_state();
  EXPECT_EQ(s.pilot.status()["running"], false);
}

// Keys typed into the page's search field reach the field, not mpv.
void page_keeps_its_keys(PlayerSession& s) {
  s.session.client.xdotool("windowactivate --sync " + std::to_string(s.main));
  json field = s.pilot.op("focusSearch");
  ASSERT_EQ(field["focused"], "search") << field.dump();
  s.session.client.xdotool("mousemove --window " + std::to_string(s.main) + " " + std::to_string(field["x"].get<int>()) +
                           " " + std::to_string(field["y"].get<int>()) + " click 1");
  s.session.client.xdotool("type --delay 50 ' q '");
  EXPECT_TRUE(wait_until([&] { return s.pilot.op("searchText")["value"] == " q "; }, 10s))
      << s.pilot.op("searchText").dump();
  EXPECT_EQ(paused(s), false);
  EXPECT_EQ(s.mpv_pids().size(), 1u);
}

TEST(PlayerKeysEndToEnd, KeysReachAFilmStartedAfterPreviewFullscreenCornerAndResize) {
  PlayerSession s;
  expect_ok(s.pilot.op("playPreview"), s);
  ASSERT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();
  expect_ok(s.pilot.op("enterFullscreen"), s);
  ASSERT_TRUE(wait_until([&] { return s.fills_window(); }, 20s)) << s.describe_state();
  s.session.client.xdotool("mousemove --window " + std::to_string(s.main) + " 10 10 click 1");
  ASSERT_TRUE(wait_until([&] { return s.client_area().width != 1920 && s.preview_shown(); }, 20s))
      << s.describe_state();
  s.session.client.xdotool("windowsize " + std::to_string(s.main) + " 1000 700");
  ASSERT_TRUE(wait_until([&] { return s.client_area().width == 1000 && s.preview_shown(); }, 20s))
      << s.describe_state();

  expect_ok(s.pilot.op("playFilm"), s);
  ASSERT_TRUE(wait_until([&] { return s.fills_window(); }, 30s)) << s.describe_state();
  keys_drive_the_player(s);

  // A preview afterwards leaves the page its keys.
  expect_ok(s.pilot.op("playPreview"), s);
  ASSERT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();
  page_keeps_its_keys(s);
}

TEST(PlayerKeysEndToEnd, KeysReachAFullscreenChannelAndAFilmAfterIt) {
  PlayerSession s;
  expect_ok(s.pilot.op("playFullscreen"), s);
  ASSERT_TRUE(wait_until([&] { return s.client_area().width == 1920 && s.fills_window(); }, 30s))
      << s.describe_state();
  keys_drive_the_player(s);

  expect_ok(s.pilot.op("playFilm"), s);
  ASSERT_TRUE(wait_until([&] { return s.fills_window(); }, 30s)) << s.describe_state();
  keys_drive_the_player(s);
}

}  // namespace
