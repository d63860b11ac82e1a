/*
 * Tests PageChannel, which takes a page's raw call text and answers it with an {"ok","value"}
 * envelope. It refuses calls over the size limit and decodes {"cmd","args"}. It then checks the
 * command against the access tables and the page's origin, and either answers a shell command
 * itself or hands an Invocation to the program's dispatcher. A call up to MAX_INLINE_CALL_BYTES is
 * decoded and dispatched inside take when nothing is still decoding. A larger call goes to the
 * runtime executor, and calls that arrive behind it wait, so the program sees calls in arrival
 * order. The tests run the runtime themselves or through FakeApp's drain, and ProgramCommands
 * records every call that reaches the program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "app/page_channel.h"
#include "config/access_tables.h"
#include "support/fake_shell.h"
#include "unit/mpv_test_support.h"

using namespace orvanta;

namespace {

// A page of the service; the tables built in SetUp accept it.
constexpr const char* SERVICE_PAGE = "https://orvanta.tv/home";

// An echo of `n`, padded with blanks to `size` bytes.
std::string echo_call(int n, std::size_t size) {
  // For example, n = 1 and size = 30: the head plus "1" is 22 bytes, seven blanks make 29, and the
  // closing brace makes 30. size must exceed the head's length.
  std::string text = R"({"cmd":"echo","args":)" + std::to_string(n);
  text.append(size - text.size() - 1, ' ');
  return text + "}";
}

std::string echo_answer(int n) { return R"({"ok":true,"value":)" + std::to_string(n) + "}"; }

// A shell whose UI thread is the test's own: closures posted to it run when
// the test turns its loop.
class LoopApp : public test_support::FakeApp {
 public:
  // Closures posted here run only when the test polls or runs ui.
  void run_on_ui_thread(std::function<void()> closure) override { asio::post(ui, std::move(closure)); }
  asio::io_context ui;
};

// The program's own commands, as a dispatcher would take them; every call
// it sees is noted in order.
struct ProgramCommands {
  // Calls may come from the runtime's threads as well as the test's, so seen is guarded.
  std::mutex mutex;
  std::vector<std::string> seen;

  bool operator()(platform::Invocation& call) {
    {
      std::lock_guard lock(mutex);
      // Each entry is the command and the compact dump of its args, for example "echo 1" or "nope
      // {}".
      seen.push_back(call.command() + " " + call.args().dump());
    }
    if (call.command() == "echo") {
      // echo answers with its args, and length answers with the length of its string args.
      call.resolve(call.args());
    } else if (call.command() == "length") {
      call.resolve(call.args().get<std::string>().size());
    } else if (call.command() == "twice") {
      // Only the first answer reaches the page: the envelope says ok with 1, and the later reject
      // is dropped.
      call.resolve(1);
      call.reject(2);
    } else if (call.command() != "silent") {
      // Returning false makes the channel answer that the command was not found.
      return false;
    }
    return true;
  }
};

class PageChannelCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables for the service's domain, with the second argument false; a failure stops the test
    // with the builder's error.
    auto built = config::build_access_tables("orvanta.tv", false);
    ASSERT_TRUE(built.has_value()) << built.error();
    tables = std::move(*built);
  }

  // Takes each text as one call from the main window's page and waits until
  // every call has ended; every answer each call got, in call order.
  std::vector<std::vector<std::string>> answers_to(const std::vector<std::string>& texts,
                                                   const app::PageOrigin& page = {SERVICE_PAGE, false}) {
    auto app = std::make_shared<test_support::FakeApp>();
    auto window = std::make_shared<test_support::FakeWindow>("main");
    std::vector<std::vector<std::string>> answers(texts.size());
    std::mutex mutex;
    {
      // The channel lives only in this scope, and the dispatcher is held through std::ref, so
      // program must outlive the channel. Answers are collected after drain.
      app::PageChannel channel(tables, std::ref(program), app->executor());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // Answers to call i go to slot i, so the result follows call order, not answer order. Each
        // slot should end with exactly one answer.
        channel.take(texts[i], window, page, app, [&answers, &mutex, i](const std::string& answer) {
          std::lock_guard lock(mutex);
          answers[i].push_back(answer);
        });
      }
    }
    app->drain();
    return answers;
  }

  config::AccessTables tables;
  ProgramCommands program;
};

}  // namespace

// A missing args reads as null. app.version is answered by the shell and window.close is refused
// by its grants. Unknown commands are not found. Non-JSON text, an array, a numeric cmd and a
// missing cmd are all malformed.
TEST_F(PageChannelCalls, DecodeRouteAndAnswerOnceInTheEnvelope) {
  struct Case {
    std::string text;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"list":[1,"two"]}})", R"({"ok":true,"value":{"list":[1,"two"]}})"},
      {R"({"cmd":"echo"})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"app.version","args":{}})", R"({"ok":true,"value":"1.0.1"})"},
      {R"({"cmd":"window.close","args":{}})", R"({"ok":false,"value":"Command window.close not allowed by ACL"})"},
      {R"({"cmd":"nope","args":{}})", R"({"ok":false,"value":"Command nope not found"})"},
      {R"({"cmd":"twice","args":{}})", R"({"ok":true,"value":1})"},
      {R"({"cmd":"silent","args":{}})", R"({"ok":false,"value":"the command ended without an answer"})"},
      {"not json", R"({"ok":false,"value":"malformed command call"})"},
      {R"(["echo",{}])", R"({"ok":false,"value":"malformed command call"})"},
      {R"({"cmd":7,"args":{}})", R"({"ok":false,"value":"malformed command call"})"},
      {R"({"args":{}})", R"({"ok":false,"value":"malformed command call"})"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  const auto answers = answers_to(texts);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(answers[i], std::vector<std::string>{cases[i].answer});
  }
  // The shell's own commands and the refused ones never reach the program.
  for (const auto& seen : program.seen) {
    EXPECT_FALSE(seen.starts_with("app.version") || seen.starts_with("window.close")) << seen;
  }
}

TEST_F(PageChannelCalls, TakeACallUpToTheSizeLimitAndRefuseALargerOne) {
  const std::string head = R"({"cmd":"length","args":")";
  const std::string tail = R"("})";
  // The filler makes the call exactly MAX_CALL_BYTES. It is accepted and answers with the filler's
  // length, while one more byte is refused as too large.
  const std::size_t filler = app::MAX_CALL_BYTES - head.size() - tail.size();
  const std::string largest = head + std::string(filler, 'x') + tail;
  ASSERT_EQ(largest.size(), app::MAX_CALL_BYTES);
  const auto answers = answers_to({largest, largest + " "});
  EXPECT_EQ(answers[0], std::vector<std::string>{R"({"ok":true,"value":)" + std::to_string(filler) + "}"});
  EXPECT_EQ(answers[1], std::vector<std::string>{R"({"ok":false,"value":"command call too large"})"});
}

TEST_F(PageChannelCalls, DispatchCallsInTheOrderTheyArrived) {
  std::vector<std::string> texts;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    // Calls of very different sizes take very different times to decode.
    const std::string padding(i % 3 == 0 ? 200000 : 0, ' ');
    texts.push_back(R"({"cmd":"echo","args":)" + std::to_string(i) + padding + "}");
    expected.push_back("echo " + std::to_string(i));
  }
  answers_to(texts);
  EXPECT_EQ(program.seen, expected);
}

// runtime is never run until the test says so, so anything sent to it waits. A call of exactly
// MAX_INLINE_CALL_BYTES is dispatched and answered inside take. A call one byte larger goes to the
// runtime, and the small and malformed calls after it queue behind it; even the malformed call's
// answer waits. Running the runtime then yields 1, 2, 3 and the malformed answer, in that order.
TEST_F(PageChannelCalls, DispatchASmallCallAtOnceUnlessALargerOneBeforeItIsStillDecoding) {
  std::vector<std::string> answers;
  asio::io_context runtime;  // runs when the test says so
  auto app = std::make_shared<test_support::FakeApp>();
  auto window = std::make_shared<test_support::FakeWindow>("main");
  app::PageChannel channel(tables, std::ref(program), runtime.get_executor());
  auto take = [&](std::string text) {
    channel.take(std::move(text), window, {SERVICE_PAGE, false}, app,
                 [&answers](const std::string& answer) { answers.push_back(answer); });
  };

  take(echo_call(1, app::MAX_INLINE_CALL_BYTES));
  EXPECT_EQ(program.seen, std::vector<std::string>{"echo 1"});
  EXPECT_EQ(answers, std::vector<std::string>{echo_answer(1)});

  take(echo_call(2, app::MAX_INLINE_CALL_BYTES + 1));
  take(echo_call(3, 30));
  take("not json");
  // The large call waits for the runtime, and the small ones wait behind it.
  EXPECT_EQ(program.seen, std::vector<std::string>{"echo 1"});
  EXPECT_EQ(answers.size(), 1u);

  runtime.run();
  EXPECT_EQ(program.seen, (std::vector<std::string>{"echo 1", "echo 2", "echo 3"}));
  EXPECT_EQ(answers, (std::vector<std::string>{echo_answer(1), echo_answer(2), echo_answer(3),
                                               R"({"ok":false,"value":"malformed command call"})"}));

  // Nothing is left decoding: the short road is open again.
  take(echo_call(4, 30));
  EXPECT_EQ(program.seen.back(), "echo 4");
  EXPECT_EQ(answers.back(), echo_answer(4));
}

// The UI thread is the test's own. Every third call is four times the inline limit and goes to the
// runtime, and polling after each take runs whatever came back, as a main loop would. The work
// guard keeps run_one_for waiting while the queue is briefly empty. The loop ends when every call
// is answered, or when a minute passes with nothing run.
TEST_F(PageChannelCalls, KeepTheOrderWhileTheUiThreadTakesCallsBetweenLargeOnesDecoding) {
  auto app = std::make_shared<LoopApp>();
  auto window = std::make_shared<test_support::FakeWindow>("main");
  app::PageChannel channel(tables, std::ref(program), app->executor());
  constexpr int CALLS = 200;
  std::vector<std::string> expected;
  int answered = 0;
  auto busy = asio::make_work_guard(app->ui);
  for (int i = 0; i < CALLS; ++i) {
    // Every third call is decoded on the runtime; the UI thread runs what
    // came back in between, as its main loop does.
    const std::size_t size = i % 3 == 0 ? 4 * app::MAX_INLINE_CALL_BYTES : 40;
    channel.take(echo_call(i, size), window, {SERVICE_PAGE, false}, app,
                 [&answered](const std::string&) { ++answered; });
    expected.push_back("echo " + std::to_string(i));
    app->ui.poll();
  }
  while (answered < CALLS && app->ui.run_one_for(std::chrono::minutes(1)) > 0) {
  }
  EXPECT_EQ(answered, CALLS);
  EXPECT_EQ(program.seen, expected);
  busy.reset();
  app->drain();
}

// A service page on the bare domain or its www host is taken, and so is the local page marked with
// the second flag. Another host, plain http on the service's host, a local development server, or
// a blank page are refused. The origin named in the refusal is the scheme, host and port without
// path or query, and "null" for the blank page.
TEST_F(PageChannelCalls, TakeTheProgramsCommandsOnlyFromTheServiceAndLocalPages) {
  struct Case {
    app::PageOrigin page;
    bool taken;
    const char* origin;  // as the refusal names it
  };
  const Case cases[] = {
      {{SERVICE_PAGE, false}, true, ""},
      {{"https://www.orvanta.tv/cuenta", false}, true, ""},
      {{"orvanta-app://localhost/index.html", true}, true, ""},
      {{"https://accounts.example.com/signin?session=secret", false}, false, "https://accounts.example.com"},
      {{"http://orvanta.tv/home", false}, false, "http://orvanta.tv"},
      {{"http://localhost:3000/", false}, false, "http://localhost:3000"},  // a release build's tables
      {{"about:blank", false}, false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.url);
    program.seen.clear();
    const auto answers = answers_to({R"({"cmd":"echo","args":1})", R"({"cmd":"nope","args":{}})",
                                     R"({"cmd":"app.version","args":{}})"},
                                    c.page);
    if (c.taken) {
      EXPECT_EQ(answers[0], std::vector<std::string>{echo_answer(1)});
      EXPECT_EQ(answers[1], std::vector<std::string>{R"({"ok":false,"value":"Command nope not found"})"});
      EXPECT_EQ(program.seen, (std::vector<std::string>{"echo 1", "nope {}"}));
    } else {
      // The origin check comes before the lookup, so an unknown command is refused as not allowed,
      // not reported as not found, and the program sees nothing.
      const std::string from = std::string(" not allowed from ") + c.origin + "\"}";
      EXPECT_EQ(answers[0], std::vector<std::string>{R"({"ok":false,"value":"Command echo)" + from});
      EXPECT_EQ(answers[1], std::vector<std::string>{R"({"ok":false,"value":"Command nope)" + from});
      EXPECT_TRUE(program.seen.empty());
    }
    // The shell's own commands keep their own grants and refusal.
    EXPECT_EQ(answers[2].size(), 1u);
    EXPECT_EQ(answers[2][0].starts_with(R"({"ok":true)"), c.taken) << answers[2][0];
  }
}

// A warning is written when a refused origin differs from the last one logged. An accepted call
// clears that memory. So 51 sign-in calls give one line and two payment calls give one line; after
// the service call, payment logs again, and the return to sign-in logs once more. Only the service
// call reaches the program.
TEST_F(PageChannelCalls, LogARefusedPageOnceUntilAnAcceptedPageCalls) {
  orvanta::testing::LogCapture log("orvanta_desktop::app::page_channel");
  const app::PageOrigin sign_in{"https://accounts.example.com/signin?session=secret", false};
  const app::PageOrigin payment{"https://pay.example.net/checkout", false};
  const std::string call = R"({"cmd":"echo","args":1})";
  auto app = std::make_shared<test_support::FakeApp>();
  auto window = std::make_shared<test_support::FakeWindow>("main");
  app::PageChannel channel(tables, std::ref(program), app->executor());
  auto take = [&](const app::PageOrigin& page) { channel.take(call, window, page, app, [](const std::string&) {}); };

  for (int i = 0; i < 50; ++i) take(sign_in);
  take({sign_in.url + "&step=2", false});  // the same origin, another address
  take(payment);
  take(payment);
  take({SERVICE_PAGE, false});
  take(payment);  // visited again
  take(sign_in);
  app->drain();

  const std::string text = ": neither a page of the service nor a local page";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning Refusing the program's commands from https://accounts.example.com" + text,
                             "warning Refusing the program's commands from https://pay.example.net" + text,
                             "warning Refusing the program's commands from https://pay.example.net" + text,
                             "warning Refusing the program's commands from https://accounts.example.com" + text,
                         }));
  EXPECT_EQ(program.seen, std::vector<std::string>{"echo 1"});
}
