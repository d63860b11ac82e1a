// The real orvanta-desktop.exe under Wine with the stand-in web view: the
// page is the stand-in's script, the service the demo service on loopback,
// the player the fake mpv.
#include "program_harness.h"

namespace program_test {
namespace {

std::vector<json> marker_evaluations(const ProgramRun& run) {
  std::vector<json> found;
  for (auto& event : run.recorded("executed")) {
    if (event["script"] == MARKER_SCRIPT) found.push_back(std::move(event));
  }
  return found;
}

// The position of the first recorded event with this name, or -1.
long position_of(const std::vector<json>& record, const std::string& name) {
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (record[i].value("event", "") == name) return static_cast<long>(i);
  }
  return -1;
}

json session_cookie(const std::string& token) {
  return {{"cookie", {{"name", "ov_session"}, {"value", token}, {"domain", "127.0.0.1"}, {"path", "/"}}}};
}

const json PLAY_DEMO = {{"vodId", "demo"}, {"title", "Demo"}};

TEST(Program, StartsItsWebViewMarksThePageTwiceAndAnswersAppInfo) {
  ProgramRun run;
  DemoService service(run.dir());
  run.play({{{"wait", "navigation_completed"}}, message_from(SERVICE_PAGE, call(1, "get_app_info"))});
  Process program = run.start(service.base());

  auto answer = run.answer(1);
  ASSERT_TRUE(answer) << run.log();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["value"], json({{"version", "1.0.1"}, {"platform", "windows"}, {"arch", "x86_64"}}));

  ASSERT_TRUE(wait_until([&] { return marker_evaluations(run).size() >= 2; }, 30s)) << run.log();
  const auto marks = marker_evaluations(run);
  EXPECT_EQ(marks.size(), 2u);
  EXPECT_GE(marks[1]["t"].get<double>() - marks[0]["t"].get<double>(), 450.0);

  // The web view keeps its data under the identifier, takes the command
  // channel for the top document only before it loads the web root, and
  // fills the main window's client area.
  const auto record = run.record();
  const auto environment = run.recorded("environment");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0]["user_data_folder"], user_data_folder().string());
  EXPECT_EQ(environment[0]["browser_folder"], nullptr);
  const auto added = run.recorded("added_script");
  ASSERT_EQ(added.size(), 1u);
  const std::string script = added[0]["script"];
  EXPECT_NE(script.find("__ORVANTA_IPC__"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
  const auto navigations = run.recorded("navigate");
  ASSERT_FALSE(navigations.empty());
  EXPECT_EQ(navigations[0]["uri"], SERVICE_PAGE);
  EXPECT_LT(position_of(record, "added_script"), position_of(record, "navigate"));

  HWND main = run.main_window(program);
  ASSERT_NE(main, nullptr);
  RECT client{};
  GetClientRect(main, &client);
  const auto bounds = run.recorded("bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["width"], client.right);
  EXPECT_EQ(bounds.back()["height"], client.bottom);
  EXPECT_EQ(run.recorded("controller").at(0)["parent"], reinterpret_cast<std::uintptr_t>(main));
  EXPECT_TRUE(run.recorded("wrong_thread").empty()) << run.recorded("wrong_thread")[0].dump();
}

TEST(Program, ServesThePlaceholderPageFromItsAssetsToALocalPageThatMayCall) {
  ProgramRun run;
  DemoService service(run.dir());
  const std::string asset = "https://orvanta-app.localhost/index.html";
  run.play({{{"wait", "navigation_completed"}},
            {{"navigate", asset}},
            {{"navigate", "https://orvanta-app.localhost/no-such-file.js"}},
            message_from(asset, call(1, "get_app_info"))});
  Process program = run.start(service.base());
  ASSERT_TRUE(run.answer(1)) << run.log();
  EXPECT_EQ((*run.answer(1))["ok"], true);

  const auto resources = run.recorded("resource");
  ASSERT_EQ(resources.size(), 2u) << run.log();
  const auto& page = resources[0]["response"];
  EXPECT_EQ(resources[0]["uri"], asset);
  EXPECT_EQ(page["status"], 200);
  EXPECT_EQ(page["body"], read_file(fs::path(ORVANTA_SOURCE_DIR) / "assets" / "placeholder" / "index.html"));
  const std::string headers = page["headers"];
  EXPECT_NE(headers.find("Content-Type: text/html"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Content-Security-Policy"), std::string::npos) << headers;
  EXPECT_EQ(resources[1]["response"]["status"], 404);
}

TEST(Program, PlaysAFilmResolvedWithTheWebViewsCookieEmbeddedInTheMainWindow) {
  ProgramRun run;
  DemoService service(run.dir());
  const std::string token = service.sign_in();
  ASSERT_FALSE(token.empty());
  run.play({session_cookie(token),
            {{"wait", "navigation_completed"}},
            message_from(SERVICE_PAGE, call(1, "play_vod", PLAY_DEMO))});
  Process program = run.start(service.base());

  auto played = run.answer(1);
  ASSERT_TRUE(played) << run.log();
  EXPECT_EQ((*played)["ok"], true) << played->dump();
  EXPECT_EQ((*played)["value"], nullptr);

  // Resolved through the program's HTTP client, with the web view's cookie.
  const json seen = service.seen();
  ASSERT_EQ(seen.size(), 1u) << seen.dump();
  EXPECT_EQ(seen[0]["path"], "/api/vod/stream");
  EXPECT_EQ(seen[0]["cookie"], "ov_session=" + token);

  // The player's window lies in the main window: it was given --wid of it,
  // found, and the web view was hidden for it.
  HWND main = run.main_window(program);
  ASSERT_NE(main, nullptr);
  const auto players = run.players();
  ASSERT_EQ(players.size(), 1u);
  HWND video = descendant_of(main, players[0]);
  ASSERT_NE(video, nullptr);
  // A film covers the whole client area.
  RECT client{};
  RECT placed{};
  GetClientRect(main, &client);
  GetWindowRect(video, &placed);
  MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 0);
  EXPECT_EQ(placed.top, 0);
  EXPECT_EQ(placed.right, client.right);
  EXPECT_EQ(placed.bottom, client.bottom);
  const std::string log = run.log();
  EXPECT_NE(log.find("Found mpv child"), std::string::npos) << log;
  EXPECT_NE(log.find("mpv spawned (mode=embedded"), std::string::npos) << log;
  EXPECT_FALSE(read_file(run.dir() / "mpv-requests.txt").empty());  // probed over its pipe
  HWND web_view = run.web_view_window();
  ASSERT_NE(web_view, nullptr);
  EXPECT_FALSE(IsWindowVisible(web_view));

  run.play({message_from(SERVICE_PAGE, call(2, "get_player_status"))});
  auto status = run.answer(2);
  ASSERT_TRUE(status) << run.log();
  EXPECT_EQ((*status)["value"]["running"], true) << status->dump();
  EXPECT_EQ((*status)["value"]["vod_id"], "demo");
  EXPECT_EQ((*status)["value"]["title"], "Demo");

  run.play({message_from(SERVICE_PAGE, call(3, "stop_player"))});
  auto stopped = run.answer(3);
  ASSERT_TRUE(stopped) << run.log();
  EXPECT_EQ((*stopped)["ok"], true) << stopped->dump();
  EXPECT_TRUE(wait_until([&] { return run.players().empty(); }, 30s));
  // The page shows again.
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(web_view) != FALSE; }, 30s));
  EXPECT_TRUE(program.running());
  EXPECT_TRUE(run.recorded("wrong_thread").empty());
}

// The web view's cookies of the first origin that has any: the API's, then
// the calling page's.
TEST(Program, ResolvesWithTheCookiesOfTheFirstOriginThatHasAny) {
  struct Case {
    const char* domain;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"localhost", {"127.0.0.1", "localhost:3000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    ProgramRun run(std::string(".") + c.domain);
    DemoService service(run.dir());
    const std::string token = service.sign_in();
    run.play({{{"cookie", {{"name", "ov_session"}, {"value", token}, {"domain", c.domain}, {"path", "/"}}}},
              {{"wait", "navigation_completed"}},
              message_from(SERVICE_PAGE, call(1, "resolve_stream", {{"vodId", "demo"}}))});
    Process program = run.start(service.base());
    auto resolved = run.answer(1);
    ASSERT_TRUE(resolved) << run.log();
    EXPECT_EQ((*resolved)["ok"], true) << resolved->dump();
    const json seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["cookie"], "ov_session=" + token);
    std::vector<std::string> asked;
    for (const auto& event : run.recorded("cookies_asked")) {
      std::string host = event["uri"].get<std::string>();
      host = host.substr(host.find("://") + 3);
      host = host.substr(0, host.find('/'));
      if (host.starts_with("127.0.0.1:")) host = "127.0.0.1";  // the service's port is any free one
      asked.push_back(host);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(run.recorded("wrong_thread").empty());
  }
}

TEST(Program, RefusesCallsFromAnotherOriginAndTakesNoneFromFrames) {
  ProgramRun run;
  DemoService service(run.dir());
  const std::string token = service.sign_in();
  const std::string foreign = service.base() + "/page/index.html";
  run.play({session_cookie(token),
            {{"wait", "navigation_completed"}},
            // Another origin.
            message_from(foreign, call(1, "play_vod", PLAY_DEMO)),
            // A frame of the service's own page.
            {{"frame_message", call(2, "play_vod", PLAY_DEMO)}, {"source", SERVICE_PAGE}},
            // A page of another origin that the web view has not committed
            // yet: the call is judged by the document it came from.
            {{"navigate_start", SERVICE_PAGE + "next"}},
            message_from(foreign, call(3, "play_vod", PLAY_DEMO)),
            {{"navigate_commit", true}},
            message_from(SERVICE_PAGE + "next", call(4, "get_app_info"))});
  Process program = run.start(service.base());

  const std::string refusal = "Command play_vod not allowed from " + service.base();
  for (int id : {1, 3}) {
    SCOPED_TRACE(id);
    auto refused = run.answer(id);
    ASSERT_TRUE(refused) << run.log();
    EXPECT_EQ((*refused)["ok"], false);
    EXPECT_EQ((*refused)["value"], refusal);
  }
  // Call 4 was answered after the frame's call would have been: the frame got nothing.
  ASSERT_TRUE(run.answer(4)) << run.log();
  EXPECT_EQ(run.answers_for(2), 0u);
  EXPECT_EQ(service.seen(), json::array());
  EXPECT_TRUE(run.players().empty());
}

TEST(Program, AnAnswerGoesToTheDocumentThatCalledOrNowhere) {
  ProgramRun run;
  DemoService service(run.dir());
  // The film's call is answered once the film has started; the page has
  // moved on by then.
  const std::string after = SERVICE_PAGE + "after";
  run.play({session_cookie(service.sign_in()),
            {{"wait", "navigation_completed"}},
            message_from(SERVICE_PAGE, call(1, "play_vod", PLAY_DEMO)),
            {{"navigate", after}},
            message_from(after, call(2, "get_app_info"))});
  Process program = run.start(service.base(), {}, {},
                              {{"SPDLOG_LEVEL", "orvanta_desktop::platform::page_channel=debug"}});
  auto second = run.answer(2);
  ASSERT_TRUE(second) << run.log();
  EXPECT_EQ((*second)["document"], 2);

  // The channel says when it drops an answer; by then it has not posted it.
  ASSERT_TRUE(wait_until([&] {
    return run.log().find("Dropping the answer to call 1: its document is gone") != std::string::npos;
  })) << run.log();
  EXPECT_EQ(run.answers_for(1), 0u);
  ASSERT_TRUE(wait_until([&] { return !run.players().empty(); })) << run.log();
}

TEST(Program, ASecondStartHandsItsLinkOverAndTheFirstCopyPlaysIt) {
  ProgramRun run;
  DemoService service(run.dir());
  run.play({session_cookie(service.sign_in())});
  Process first = run.start(service.base());
  ASSERT_NE(run.main_window(first), nullptr) << run.log();
  ASSERT_TRUE(wait_until([&] { return marker_evaluations(run).size() >= 2; })) << run.log();

  // Spaces, quotes, non-ASCII text and a bar, as a link from the system may carry.
  const std::string title = "Película \"de\" prueba | uno";
  Process second = run.start(service.base(),
                             {"orvanta://play?id=demo&title=Película \"de\" prueba | uno&type=vod"},
                             run.dir() / "second.log");
  auto status = second.wait(60s);
  ASSERT_TRUE(status) << read_file(run.dir() / "second.log");
  EXPECT_EQ(*status, 0u) << read_file(run.dir() / "second.log");
  EXPECT_EQ(run.recorded("environment").size(), 1u);  // no second web view

  int next_id = 1;
  auto played = run.status_once_running(SERVICE_PAGE, next_id);
  ASSERT_TRUE(played) << run.log();
  EXPECT_EQ((*played)["value"]["running"], true) << played->dump();
  EXPECT_EQ((*played)["value"]["title"], title) << played->dump();
  EXPECT_EQ(service.seen().size(), 1u);
}

TEST(Program, TwoStartsAtOnceGiveOneWindow) {
  ProgramRun run;
  DemoService service(run.dir());
  Process one = run.start(service.base(), {}, run.dir() / "one.log");
  Process other = run.start(service.base(), {}, run.dir() / "other.log");
  const auto logs = [&] { return read_file(run.dir() / "one.log") + read_file(run.dir() / "other.log"); };

  // One of them hands over and ends with status 0; the other runs on.
  std::optional<DWORD> ended;
  ASSERT_TRUE(wait_until([&] {
    ended = one.wait(0ms);
    if (!ended) ended = other.wait(0ms);
    return ended.has_value();
  })) << logs();
  EXPECT_EQ(*ended, 0u) << logs();
  const Process& running = one.running() ? one : other;
  ASSERT_TRUE(running.running()) << logs();
  EXPECT_NE(run.main_window(running), nullptr);
  ASSERT_TRUE(wait_until([&] { return marker_evaluations(run).size() >= 2; })) << logs();
  EXPECT_EQ(run.recorded("environment").size(), 1u);  // one web view
}

// A program with a film playing, and its player.
struct Playing {
  ProgramRun run;
  DemoService service{run.dir()};
  Process program;
  HWND main = nullptr;
  DWORD player = 0;

  Playing() {
    run.play({session_cookie(service.sign_in()),
              {{"wait", "navigation_completed"}},
              message_from(SERVICE_PAGE, call(1, "play_vod", PLAY_DEMO))});
    program = run.start(service.base());
    main = run.main_window(program);
    auto played = run.answer(1);
    if (!played || (*played)["ok"] != true || run.players().size() != 1) {
      ADD_FAILURE() << "no film started\n" << run.log();
      return;
    }
    player = run.players()[0];
  }
};

TEST(Program, ClosingTheWindowEndsThePlayer) {
  Playing playing;
  ASSERT_NE(playing.player, 0u);
  PostMessageW(playing.main, WM_CLOSE, 0, 0);
  auto status = playing.program.wait(60s);
  ASSERT_TRUE(status) << playing.run.log();
  EXPECT_EQ(*status, 0u);
  // The exit stop ended the player before the program ended.
  EXPECT_TRUE(playing.run.players().empty());
  EXPECT_FALSE(playing.run.recorded("closed").empty());
}

TEST(Program, EndedByTerminateProcessItLeavesNoPlayer) {
  Playing playing;
  ASSERT_NE(playing.player, 0u);
  playing.program.terminate();
  ASSERT_TRUE(playing.program.wait(30s));
  EXPECT_TRUE(wait_until([&] { return playing.run.players().empty(); }, 30s))
      << "the player outlived the program\n" << playing.run.log();
}

}  // namespace
}  // namespace program_test
