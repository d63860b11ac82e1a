// The real client under Xvfb against the demo service.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "config/app_context.h"
#include "e2e/harness.h"

using e2e::Session;
using e2e::wait_until;
using namespace std::chrono_literals;

// The setup hook runs once the first page has committed; its evaluation and
// the one 500 ms later both reach that page. A reload is not marked again.
TEST(ShellEndToEnd, PageIsMarkedAndNotAfterAReload) {
  // Each report is something the page sends under a name; report waits for the named one and
  // yields nothing if it never comes, so the assert stops the test before the value is
  // dereferenced.
  Session session("marker");
  auto marker = session.service.report("marker");
  ASSERT_TRUE(marker) << session.client.log();
  EXPECT_EQ((*marker)["marked"], true) << marker->dump();
  // At least one attribute set on the loaded page; a zero here means the evaluation 500 ms later
  // missed the page.
  EXPECT_GE((*marker)["attributeSets"].get<int>(), 1) << "the delayed evaluation did not reach the loaded page";
  auto after_reload = session.service.report("marker-after-reload");
  ASSERT_TRUE(after_reload);
  // After the reload the report is the plain value false rather than an object: the reloaded page
  // carries no mark.
  EXPECT_EQ(*after_reload, false);
}

TEST(ShellEndToEnd, DispatchAnswersByExactName) {
  Session session("dispatch");
  auto answers = session.service.report("dispatch");
  ASSERT_TRUE(answers) << session.client.log();
  // appInfo is compared as the exact JSON text the page received, so key order and spacing matter
  // too.
  EXPECT_EQ((*answers)["appInfo"], R"({"version":"1.0.1","platform":"linux","arch":"x86_64"})");
  // Each name differs from a real command only by case, a trailing space or a shortened prefix,
  // and each must still be refused; the error echoes the name as sent, trailing space included.
  for (const std::string name : {"no_such_command", "Get_App_Info", "get_app_info ", "get_app", "play_vod "}) {
    SCOPED_TRACE(name);
    const auto& answer = (*answers)[name];
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "Command " + name + " not found");
  }
  struct Case {
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {"playVodEmpty", "invalid args `vodId` for command `play_vod`: command play_vod missing required key vodId"},
      {"playVodBadType",
       "invalid args `streamType` for command `play_vod`: invalid type: integer `5`, expected a string"},
      {"viewportString",
       R"(invalid args `viewport` for command `set_player_viewport`: invalid type: string "x", expected struct ViewportInput)"},
      {"argsNotObject", "invalid args `vodId` for command `play_vod`: command play_vod missing required key vodId"},
  };
  // The errors are compared word for word, so any change to the wording of argument checks fails
  // here; argsNotObject gets the same error as an empty play_vod call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ((*answers)[c.key]["ok"], false);
    EXPECT_EQ((*answers)[c.key]["error"], c.error);
  }
  // An oversized call is refused, and the channel keeps working.
  EXPECT_EQ((*answers)["hugePayload"]["error"], "command call too large");
  // afterHuge is a call made after the refused one; its full app info shows the channel still
  // answers.
  EXPECT_EQ((*answers)["afterHuge"], R"({"version":"1.0.1","platform":"linux","arch":"x86_64"})");
}

TEST(ShellEndToEnd, SecondStartHandsOverItsArgumentsAndExits) {
  Session session("idle", {}, {{"SPDLOG_LEVEL", "debug"}});
  ASSERT_TRUE(session.service.report("ready")) << session.client.log();
  auto cwd = session.dir.path() / "elsewhere";
  std::filesystem::create_directories(cwd);
  auto second = session.client.start_again({"orvanta://play/vod/1?title=x", "two words"}, cwd,
                                           session.dir.path() / "second.log");
  // The second start exits with 0 once it has handed over; on failure its own log is shown.
  EXPECT_EQ(second.wait_exit(30s), 0) << e2e::read_file(session.dir.path() / "second.log");
  // The handed-over list holds the program path first, then the arguments as given, so "two words"
  // stays one element.
  std::string expected = nlohmann::json(std::vector<std::string>{
                             e2e::Client::program(), "orvanta://play/vod/1?title=x", "two words"}).dump();
  EXPECT_TRUE(wait_until([&] {
    // The running copy logs the list as JSON and the second start's working folder, which differs
    // from the session folder here.
    return session.client.log().find("second start: args " + expected + " cwd " + cwd.string()) != std::string::npos;
  })) << session.client.log();
  EXPECT_TRUE(session.client.process().running());
}

// A local client that connects to the running copy and says nothing holds
// up no later start.
TEST(ShellEndToEnd, IdleLocalClientDoesNotHoldUpASecondStart) {
  Session session("idle", {}, {{"SPDLOG_LEVEL", "debug"}});
  ASSERT_TRUE(session.service.report("ready")) << session.client.log();
  // The running copy's instance socket, in the session's runtime folder and named after the
  // built-in identity.
  const auto socket_path =
      session.dir.path() / "runtime" / (orvanta::config::built_in_identity().identifier + ".instance");
  ASSERT_TRUE(std::filesystem::exists(socket_path));
  int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The last byte of sun_path stays zero from the {} initialisation, so the copied path is
  // terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // This connection sends nothing and stays open until the second start has exited.
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto second = session.client.start_again({"orvanta://play/vod/2?title=y"}, session.dir.path(),
                                           session.dir.path() / "second.log");
  EXPECT_EQ(second.wait_exit(60s), 0) << e2e::read_file(session.dir.path() / "second.log");
  EXPECT_TRUE(wait_until([&] {
    return session.client.log().find("orvanta://play/vod/2?title=y") != std::string::npos;
  })) << session.client.log();
  ::close(idle);
  EXPECT_TRUE(session.client.process().running());
}

TEST(ShellEndToEnd, MainWindowHasItsSizeAndMinimum) {
  Session session("idle");
  ASSERT_TRUE(session.service.report("ready")) << session.client.log();
  std::string window = session.client.main_window();
  ASSERT_FALSE(window.empty());
  auto geometry = [&] {
    auto text = session.client.xdotool("getwindowgeometry --shell " + window);
    int width = 0, height = 0;
    // xdotool's --shell output has KEY=value lines; each value is read from where its key starts
    // and stays 0 if it cannot be parsed.
    std::sscanf(text.c_str() + text.find("WIDTH="), "WIDTH=%d", &width);
    std::sscanf(text.c_str() + text.find("HEIGHT="), "HEIGHT=%d", &height);
    return std::pair{width, height};
  };
  // 1366x900 is the size the window must open at.
  EXPECT_TRUE(wait_until([&] { return geometry() == std::pair{1366, 900}; }, 10s))
      << geometry().first << "x" << geometry().second;
  // 400x300 is below the minimum, so the window must stop at 900x600.
  session.client.xdotool("windowsize " + window + " 400 300");
  EXPECT_TRUE(wait_until([&] {
    auto [width, height] = geometry();
    return width == 900 && height == 600;
  }, 10s)) << geometry().first << "x" << geometry().second;
}
