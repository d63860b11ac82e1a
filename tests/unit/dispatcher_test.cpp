/*
 * Checks two things: how CommandArgs reads a command's arguments key by key while keeping only the
 * first failure's text, and how dispatch_command routes a call by its exact name and answers
 * through the callback stored in the Invocation. The argument tests read every key even after a
 * failure. The expected texts therefore show that the earliest failing read wins and later reads
 * never replace it. The dispatcher tests turn the answer callback into a future. That lets a test
 * tell an answer given before dispatch_command returned from one that a task gives later.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "support/fake_shell.h"

using orvanta::app::CommandArgs;
using orvanta::app::dispatch_command;
using orvanta::platform::Invocation;

// Keys are read in a fixed order: vodId, title, streamType, streamExt, seriesId. An empty object
// therefore reports vodId, not title. With streamType true and streamExt 1, streamType is reported
// because it is read first. An array or a bare string reports a missing vodId, the same as an
// empty object. Null counts as absent for the optional keys but is a type error for the required
// vodId.
TEST(CommandArgs, FirstFailingInputIsTheOneReported) {
  struct Case {
    const char* args;
    const char* error;  // empty: all inputs read
  };
  const Case cases[] = {
      {R"({"vodId":"1","title":"t"})", ""},
      {R"({"vodId":"1","title":"t","streamType":null,"seriesId":null})", ""},
      {R"({})", "invalid args `vodId` for command `play_vod`: command play_vod missing required key vodId"},
      {R"({"vodId":"1"})", "invalid args `title` for command `play_vod`: command play_vod missing required key title"},
      {R"({"vodId":null,"title":"t"})", "invalid args `vodId` for command `play_vod`: invalid type: null, expected a string"},
      {R"({"vodId":7})", "invalid args `vodId` for command `play_vod`: invalid type: integer `7`, expected a string"},
      {R"({"vodId":"1","title":"t","streamType":5})",
       "invalid args `streamType` for command `play_vod`: invalid type: integer `5`, expected a string"},
      {R"({"vodId":"1","title":"t","streamType":true,"streamExt":1})",
       "invalid args `streamType` for command `play_vod`: invalid type: boolean `true`, expected a string"},
      {R"([1,2])", "invalid args `vodId` for command `play_vod`: command play_vod missing required key vodId"},
      {R"("text")", "invalid args `vodId` for command `play_vod`: command play_vod missing required key vodId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto json = nlohmann::json::parse(c.args);
    CommandArgs args("play_vod", json);
    auto vod_id = args.required_text("vodId");
    auto title = args.required_text("title");
    auto stream_type = args.optional_text("streamType");
    auto stream_ext = args.optional_text("streamExt");
    auto series_id = args.optional_text("seriesId");
    // error() is an empty optional when every read succeeded, so value_or("") lets the empty
    // expectation stand for success.
    EXPECT_EQ(args.error().value_or(""), c.error);
    // Values are checked only in the two succeeding cases; in both, streamType is absent or null
    // and so reads as nullopt.
    if (!args.failed()) {
      EXPECT_EQ(vod_id, "1");
      EXPECT_FALSE(stream_type.has_value());
    }
  }
}

// The required reader refuses a missing key and null alike. The optional reader takes both as
// absent but still refuses a value of the wrong shape: three elements where four are expected
// reports the reader's own length text after the common prefix.
TEST(CommandArgs, ViewportErrorsCarryTheReadersText) {
  struct Case {
    const char* args;
    bool required;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", true, "invalid args `viewport` for command `c`: command c missing required key viewport"},
      {R"({"viewport":null})", true, "invalid args `viewport` for command `c`: invalid type: null, expected struct ViewportInput"},
      {R"({"viewport":null})", false, ""},
      {R"({})", false, ""},
      {R"({"viewport":[1,2,3]})", false,
       "invalid args `viewport` for command `c`: invalid length 3, expected struct ViewportInput with 4 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto json = nlohmann::json::parse(c.args);
    CommandArgs args("c", json);
    if (c.required) {
      args.required_viewport("viewport");
    } else {
      args.optional_viewport("viewport");
    }
    EXPECT_EQ(args.error().value_or(""), c.error);
  }
}

namespace {

// What the answer callback received: whether the call succeeded, and the answer as JSON text.
struct Answer {
  bool ok;
  std::string json;
};

// Dispatches one call and returns whether it was handled and, when answered, the answer.
std::pair<bool, std::future<Answer>> dispatch(const std::shared_ptr<test_support::FakeApp>& app, const std::string& name,
                                              nlohmann::json args) {
  // The promise is shared so the callback stored in the Invocation can set it after this function
  // returns; a second answer would make set_value throw std::future_error.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation call(name, std::move(args), nullptr, app,
                  [promise](bool ok, const std::string& json) { promise->set_value({ok, json}); });
  // Tests in this file wait on the future only when handled is true; an unhandled name is checked
  // through .first alone.
  bool handled = dispatch_command(call);
  return {handled, std::move(future)};
}

}  // namespace

// Waiting zero seconds must already find the future ready, which means the callback ran inside
// dispatch_command; the unrelated argument key is accepted without complaint.
TEST(Dispatcher, AppInfoIsAnsweredBeforeDispatchReturns) {
  auto app = std::make_shared<test_support::FakeApp>();
  auto [handled, answer] = dispatch(app, "get_app_info", {{"anything", 1}});
  EXPECT_TRUE(handled);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto value = answer.get();
  EXPECT_TRUE(value.ok);
  // The exact text is compared, so key order and spacing are part of the expected answer.
  EXPECT_EQ(value.json, R"({"version":"1.0.1","platform":"linux","arch":"x86_64"})");
}

// A case change, a trailing space, a prefix, an empty name or an extra suffix each go unhandled,
// so a name must equal a command's name exactly.
TEST(Dispatcher, NamesMatchExactlyOrNotAtAll) {
  auto app = std::make_shared<test_support::FakeApp>();
  for (const char* name : {"Get_App_Info", "get_app_info ", "get_app", "", "play_vodx", "PLAY_VOD"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatch(app, name, nlohmann::json::object()).first);
  }
}

// Empty arguments still count as handled. The argument error comes back later from the task as a
// failed answer whose JSON is the quoted error text, and get() blocks until that answer arrives.
TEST(Dispatcher, TaskCommandsAnswerFromTheirTask) {
  auto app = std::make_shared<test_support::FakeApp>();
  auto [handled, answer] = dispatch(app, "play_vod", nlohmann::json::object());
  EXPECT_TRUE(handled);
  auto value = answer.get();
  EXPECT_FALSE(value.ok);
  EXPECT_EQ(value.json,
            R"("invalid args `vodId` for command `play_vod`: command play_vod missing required key vodId")");
}
