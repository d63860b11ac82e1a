#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/page_channel.h"
#include "config/access_tables.h"
#include "support/fake_shell.h"

using namespace orvanta;

namespace {

constexpr const char* SERVICE_PAGE = "https://orvanta.tv/home";

// The program's own commands, as a dispatcher would take them; every call
// it sees is noted in order.
struct ProgramCommands {
  std::mutex mutex;
  std::vector<std::string> seen;

  bool operator()(platform::Invocation& call) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(call.command() + " " + call.args().dump());
    }
    if (call.command() == "echo") {
      call.resolve(call.args());
    } else if (call.command() == "length") {
      call.resolve(call.args().get<std::string>().size());
    } else if (call.command() == "twice") {
      call.resolve(1);
      call.reject(2);
    } else if (call.command() != "silent") {
      return false;
    }
    return true;
  }
};

class PageChannelCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = config::build_access_tables("orvanta.tv", false);
    ASSERT_TRUE(built.has_value()) << built.error();
    tables = std::move(*built);
  }

  // Takes each text as one call from the main window's page and waits until
  // every call has ended; every answer each call got, in call order.
  std::vector<std::vector<std::string>> answers_to(const std::vector<std::string>& texts) {
    auto app = std::make_shared<test_support::FakeApp>();
    auto window = std::make_shared<test_support::FakeWindow>("main");
    std::vector<std::vector<std::string>> answers(texts.size());
    std::mutex mutex;
    {
      app::PageChannel channel(tables, std::ref(program), app->executor());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        channel.take(texts[i], window, {SERVICE_PAGE, false}, app, [&answers, &mutex, i](const std::string& answer) {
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
