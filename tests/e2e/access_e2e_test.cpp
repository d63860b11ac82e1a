// The access tables from the demo page, a remote page of the local
// development origin in a development build.

#include "e2e/harness.h"

using e2e::Session;

TEST(AccessEndToEnd, RemotePageCallsOnlyWhatTheTablesGrant) {
  Session session("access");
  auto answers = session.service.report("access");
  ASSERT_TRUE(answers) << session.client.log();

  const auto& size = (*answers)["innerSize"];
  EXPECT_EQ(size["ok"], true) << size.dump();
  EXPECT_EQ(size["value"], nlohmann::json({{"width", 1366}, {"height", 900}})) << size.dump();
  EXPECT_EQ((*answers)["title"]["value"], "Orvanta") << (*answers)["title"].dump();
  EXPECT_EQ((*answers)["appVersion"]["value"], "1.0.1");

  struct Case {
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {"open", "Command shell.open not allowed by ACL"},
      {"close", "Command window.close not allowed by ACL"},
      {"register", "Command deep_link.register not allowed by ACL"},
      {"spawn", "No shell scope allows the program `sh`: no process was started"},
      {"theme", "Command window.theme is not supported by this shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ((*answers)[c.key]["ok"], false);
    EXPECT_EQ((*answers)[c.key]["error"], c.error);
  }
  // The spawn request would have left this file in the client's home folder.
  EXPECT_FALSE(std::filesystem::exists(session.dir.path() / "spawned"));
  EXPECT_TRUE(session.client.process().running());
}

namespace {

nlohmann::json seen_requests() {
  httplib::Client client("127.0.0.1", 3000);
  auto response = client.Get("/api/demo/seen");
  if (!response) return nlohmann::json::array();
  return nlohmann::json::parse(response->body, nullptr, false);
}

// The answer to a call that reaches the client's handler without the
// channel's key.
const nlohmann::json NOT_THE_PAGE = {{"ok", false}, {"value", "command calls are taken from the page's top frame only"}};

}  // namespace

// The service's page leads the main window to a page of another origin,
// which then calls every one of the program's commands.
TEST(AccessEndToEnd, PageOfAnotherOriginIsRefusedTheProgramsCommands) {
  std::string media = "bash " ORVANTA_SOURCE_DIR "/scripts/make-media " + (e2e::binary_dir() / "media").string();
  ASSERT_EQ(std::system(media.c_str()), 0);
  Session session("origin");

  // The service's page, signed in, works as ever.
  auto service = session.service.report("origin-service");
  ASSERT_TRUE(service) << session.client.log();
  EXPECT_EQ((*service)["appInfo"]["ok"], true) << service->dump();
  EXPECT_EQ((*service)["appInfo"]["value"]["version"], "1.0.1");
  EXPECT_EQ((*service)["status"]["ok"], true) << service->dump();
  EXPECT_EQ((*service)["title"]["ok"], true) << service->dump();
  EXPECT_EQ((*service)["title"]["value"]["url"], "http://localhost:3000/media/title.mp4");
  EXPECT_EQ((*service)["unknown"]["error"], "Command no_such_command not found");

  // The other origin's page has no channel, and what it posts to the
  // client's handler without the channel's key is refused.
  auto foreign = session.service.report("origin-foreign");
  ASSERT_TRUE(foreign) << session.client.log();
  const std::string origin = "http://127.0.0.1:3000";
  EXPECT_EQ((*foreign)["origin"], origin);
  EXPECT_EQ((*foreign)["hasChannel"], false);
  const auto& answers = (*foreign)["answers"];
  const char* const commands[] = {
      "play_vod", "play_channel", "play_channel_fullscreen", "player_command", "stop_player", "get_player_status",
      "get_episode_selection", "set_player_viewport", "enter_player_fullscreen", "exit_player_fullscreen_to_preview",
      "resolve_stream", "resolve_channel_stream", "get_app_info", "no_such_command",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(answers.contains(command)) << answers.dump();
    EXPECT_EQ(answers[command], NOT_THE_PAGE) << answers[command].dump();
  }
  EXPECT_EQ(answers["window.title"], NOT_THE_PAGE);

  // Only the service's page reached the service's API, and no player started.
  const auto seen = seen_requests();
  ASSERT_EQ(seen.size(), 1u) << seen.dump();
  EXPECT_EQ(seen[0]["path"], "/api/vod/stream");
  const std::string log = session.client.log();
  EXPECT_EQ(log.find("Spawning mpv"), std::string::npos) << log;
  EXPECT_TRUE(session.client.process().running());
}

// A page of another origin sends the main window back to the service
// through a redirect to a slow page of the service. Until that page
// commits, the other origin's page keeps running: it never has the channel,
// and its calls are judged by its own document, not by the service's page
// on its way, so none is answered and the service's API sees none of them.
TEST(AccessEndToEnd, PageOfAnotherOriginIsRefusedWhileARedirectBringsTheServiceBack) {
  Session session("redirect");
  auto back = session.service.report("redirect-back");
  ASSERT_TRUE(back) << session.client.log();
  EXPECT_EQ((*back)["hasChannel"], true);
  EXPECT_EQ((*back)["appInfo"]["ok"], true) << back->dump();

  auto calls = session.service.report("redirect-foreign-calls");
  ASSERT_TRUE(calls) << session.client.log();
  for (const auto& call : *calls) {
    EXPECT_EQ(call["channel"], false) << call.dump();
    EXPECT_EQ(call["direct"], NOT_THE_PAGE) << call.dump();
    if (call.contains("invoked")) {
      EXPECT_EQ(call["invoked"]["ok"], false) << call.dump();
    }
  }
  // The slow page takes 3 s: the other origin's page called all along.
  EXPECT_GT(calls->size(), 10u) << session.client.log();
  EXPECT_EQ(seen_requests(), nlohmann::json::array()) << seen_requests().dump();
  EXPECT_TRUE(session.client.process().running());
}
