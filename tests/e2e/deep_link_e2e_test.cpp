// Links of the program's scheme with Debian's real mpv under Xvfb: in the
// start-up arguments, from a second start, as link events raised by the
// page, and opened by the desktop through the installed desktop entry.

#include "e2e/player_harness.h"

using e2e::PlayerSession;
using e2e::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string FILM_LINK = "orvanta://play?id=demo-title&title=Desde+un+enlace";
const std::string CHANNEL_LINK = "orvanta://play?id=7&title=Canal+7+por+enlace&type=LIVE";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The player status once it shows the wanted title.
bool plays(PlayerSession& s, const std::string& content_id, const std::string& title) {
  json status = s.pilot.status();
  return status["running"] == true && status["vod_id"] == content_id && status["title"] == title &&
         s.mpv_pids().size() == 1;
}

bool minimized(PlayerSession& s) { return s.pilot.call("window.is_minimized")["value"] == true; }

void minimize(PlayerSession& s) {
  s.session.client.xdotool("windowminimize " + std::to_string(s.main));
  ASSERT_TRUE(wait_until([&] { return minimized(s); }, 20s)) << "the window manager did not minimise the window";
}

std::string describe(PlayerSession& s) { return s.pilot.status().dump() + "\n" + s.log(); }

}  // namespace

TEST(DeepLinkEndToEnd, StartupLinkPlaysOnlyTheFirstExactLinkArgument) {
  PlayerSession s;
  // A first run signs the page in; the session cookie stays in the data folder.
  ASSERT_EQ(s.pilot.status()["running"], false) << s.log();
  s.session.client.process().stop();

  s.session.client = e2e::Client(s.dir(), s.session.display.name(),
                                 {"ORVANTA://play?id=demo-title&title=Mayusculas",
                                  "orvanta://play?id=demo-title&title=Primero", CHANNEL_LINK});
  s.main = e2e::window_id(s.session.client.main_window());
  EXPECT_TRUE(wait_until([&] { return plays(s, "demo-title", "Primero"); }, 60s)) << describe(s);
  EXPECT_TRUE(wait_until([&] { return s.fills_window(); }, 30s)) << s.describe_state();

  const std::string log = s.log();
  EXPECT_EQ(count_of(log, "Resolving stream for VOD demo-title"), 1u) << log;
  EXPECT_EQ(count_of(log, "Resolving stream for TV channel"), 0u) << log;
  EXPECT_EQ(count_of(log, "Invalid protocol URL"), 0u) << log;
}

TEST(DeepLinkEndToEnd, SecondStartBringsTheWindowForwardAndItsLinkReplacesThePlayer) {
  PlayerSession s;
  ASSERT_EQ(s.pilot.op("playPreview")["ok"], true) << s.log();
  const pid_t channel_mpv = s.mpv_pid();
  ASSERT_NE(channel_mpv, 0) << s.log();

  // Without arguments: the window comes back, the player stays.
  minimize(s);
  auto bare = s.session.client.start_again({}, s.dir(), s.dir() / "second-bare.log");
  EXPECT_EQ(bare.wait_exit(30s), 0) << e2e::read_file(s.dir() / "second-bare.log");
  EXPECT_TRUE(wait_until([&] { return !minimized(s); }, 20s)) << s.log();
  EXPECT_TRUE(plays(s, "7", "Canal 7 en directo")) << describe(s);
  EXPECT_EQ(s.current_mpv(), channel_mpv);

  // A link that is not one of ours: logged, and the player stays.
  const std::string bad_link = "orvanta://Play?id=demo-title&title=Mal";
  auto bad = s.session.client.start_again({bad_link}, s.dir(), s.dir() / "second-bad.log");
  EXPECT_EQ(bad.wait_exit(30s), 0) << e2e::read_file(s.dir() / "second-bad.log");
  EXPECT_TRUE(wait_until([&] { return s.log().find("Invalid protocol URL: " + bad_link) != std::string::npos; }))
      << s.log();
  EXPECT_TRUE(plays(s, "7", "Canal 7 en directo")) << describe(s);
  EXPECT_EQ(s.current_mpv(), channel_mpv);

  // With a link: the window comes back and the link's film replaces the channel.
  minimize(s);
  auto linked = s.session.client.start_again({"--flag", FILM_LINK, CHANNEL_LINK}, s.dir(), s.dir() / "second-link.log");
  EXPECT_EQ(linked.wait_exit(30s), 0) << e2e::read_file(s.dir() / "second-link.log");
  EXPECT_TRUE(wait_until([&] { return plays(s, "demo-title", "Desde un enlace"); }, 60s)) << describe(s);
  EXPECT_NE(s.current_mpv(), channel_mpv);
  EXPECT_FALSE(minimized(s));
  EXPECT_TRUE(wait_until([&] { return s.fills_window(); }, 30s)) << s.describe_state();
  EXPECT_EQ(count_of(s.log(), "Canal 7 por enlace"), 0u) << s.log();
}

TEST(DeepLinkEndToEnd, LinkEventsRunEveryLinkAndReportAFailedBody) {
  PlayerSession s;
  // Leaving fullscreen with nothing playing: the body's error is logged.
  json emitted = s.pilot.call("event.emit", {{"event", "deep-link://new-url"},
                                             {"payload", {"orvanta://player?action=exit-fullscreen-to-preview"}}});
  ASSERT_EQ(emitted["ok"], true) << emitted.dump();
  EXPECT_TRUE(wait_until([&] { return s.log().find("Deep link play failed: No player running") != std::string::npos; }))
      << s.log();

  // A payload that is not an array of texts is ignored.
  s.pilot.call("event.emit", {{"event", "deep-link://new-url"}, {"payload", FILM_LINK}});

  // Two links in one event, with the window minimised: both start, the
  // window comes back, one player is left.
  minimize(s);
  emitted = s.pilot.call("event.emit", {{"event", "deep-link://new-url"}, {"payload", {FILM_LINK, CHANNEL_LINK}}});
  ASSERT_EQ(emitted["ok"], true) << emitted.dump();
  EXPECT_TRUE(wait_until([&] {
    const std::string log = s.log();
    return log.find("Resolving stream for VOD demo-title") != std::string::npos &&
           log.find("Resolving stream for TV channel 7") != std::string::npos;
  })) << s.log();
  EXPECT_TRUE(wait_until([&] {
    return plays(s, "demo-title", "Desde un enlace") || plays(s, "7", "Canal 7 por enlace");
  }, 60s)) << describe(s);
  EXPECT_FALSE(minimized(s));
  EXPECT_EQ(count_of(s.log(), "Resolving stream for VOD demo-title"), 1u) << s.log();
}

TEST(DeepLinkEndToEnd, DesktopOpensALinkInTheRunningCopyThroughTheInstalledEntry) {
  PlayerSession s;
  const e2e::fs::path prefix = s.dir() / "prefix";
  const std::string install = "cmake --install " + e2e::binary_dir().string() + " --prefix " + prefix.string() +
                              " > " + (s.dir() / "install.log").string() + " 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << e2e::read_file(s.dir() / "install.log");
  const e2e::fs::path entry = prefix / "share/applications/orvanta-desktop.desktop";
  ASSERT_EQ(std::system(("desktop-file-validate " + entry.string()).c_str()), 0) << e2e::read_file(entry);
  EXPECT_TRUE(e2e::fs::exists(prefix / "share/icons/hicolor/128x128/apps/orvanta-desktop.png"));

  // The desktop of this session: no known desktop environment, the
  // installed entry's folder among the data folders, a private mimeapps.list.
  auto env = s.session.client.env();
  env["XDG_DATA_DIRS"] = (prefix / "share").string();
  env["XDG_CURRENT_DESKTOP"] = "";
  env["DESKTOP_SESSION"] = "";
  env["BROWSER"] = "false";
  auto run = [&](const std::vector<std::string>& argv, const std::string& name) {
    test_support::ProcessOptions options;
    options.env = env;
    options.log = s.dir() / name;
    e2e::Process tool(argv, options);
    return tool.wait_exit(60s);
  };
  EXPECT_EQ(run({"xdg-mime", "default", "orvanta-desktop.desktop", "x-scheme-handler/orvanta"}, "xdg-mime.log"), 0)
      << e2e::read_file(s.dir() / "xdg-mime.log");
  EXPECT_NE(e2e::read_file(s.dir() / "config/mimeapps.list").find("x-scheme-handler/orvanta=orvanta-desktop.desktop"),
            std::string::npos);

  EXPECT_EQ(run({"xdg-open", FILM_LINK}, "xdg-open.log"), 0) << e2e::read_file(s.dir() / "xdg-open.log");
  EXPECT_TRUE(wait_until([&] { return plays(s, "demo-title", "Desde un enlace"); }, 60s)) << describe(s);
  EXPECT_TRUE(s.session.client.process().running());
}
