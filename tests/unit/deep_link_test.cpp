#include <gtest/gtest.h>

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "app/second_instance.h"
#include "app/setup.h"
#include "deep_link/deep_link.h"
#include "deep_link/link_reader.h"
#include "deep_link/routes.h"
#include "log.h"
#include "state.h"
#include "support/fake_shell.h"

using namespace orvanta;
using deep_link::DeepLinkAction;
using deep_link::ExitFullscreenToPreview;
using deep_link::Play;

namespace {

const std::string REPLACEMENT = "\xEF\xBF\xBD";

struct ParseCase {
  std::string link;
  std::optional<DeepLinkAction> action;
};

Play title(std::string id, std::string name = "") { return Play{std::move(id), std::move(name), false}; }
Play channel(std::string id, std::string name = "") { return Play{std::move(id), std::move(name), true}; }

std::string describe(const std::optional<DeepLinkAction>& action) {
  if (!action) return "rejected";
  if (std::holds_alternative<ExitFullscreenToPreview>(*action)) return "exit to preview";
  const auto& play = std::get<Play>(*action);
  return "play id '" + play.id + "' title '" + play.title + "'" + (play.is_channel ? " channel" : " title");
}

}  // namespace

TEST(DeepLinkParsing, LinkFormsAndTheirQueries) {
  const std::string big_title(100 * 1024, 'x');
  const ParseCase cases[] = {
      // The two forms.
      {"orvanta://play?id=42&title=Hola&type=movie", title("42", "Hola")},
      {"orvanta://play?id=42", title("42")},
      {"orvanta://player?action=exit-fullscreen-to-preview", ExitFullscreenToPreview{}},
      // The scheme in any case; the host only as written.
      {"ORVANTA://play?id=1", title("1")},
      {"OrVaNtA://player?action=exit-fullscreen-to-preview", ExitFullscreenToPreview{}},
      {"orvanta://Play?id=1", std::nullopt},
      {"orvanta://PLAYER?action=exit-fullscreen-to-preview", std::nullopt},
      {"orvanta://pl%61y?id=1", std::nullopt},
      // No host, another host, another scheme, no URL at all.
      {"orvanta:play?id=1", std::nullopt},
      {"orvanta:/play?id=1", std::nullopt},
      {"orvanta:///play?id=1", std::nullopt},
      {"orvanta://", std::nullopt},
      {"orvanta://other?id=1", std::nullopt},
      {"https://play?id=1", std::nullopt},
      {"orvantas://play?id=1", std::nullopt},
      {"play?id=1", std::nullopt},
      {"", std::nullopt},
      {"1orvanta://play?id=1", std::nullopt},
      // The id: required, possibly empty; keys are exact.
      {"orvanta://play?id=", title("")},
      {"orvanta://play?id", title("")},
      {"orvanta://play?title=Hola", std::nullopt},
      {"orvanta://play", std::nullopt},
      {"orvanta://play?ID=1", std::nullopt},
      {"orvanta://play?i%64=7", title("7")},
      {"orvanta://play?id=1&id=2&title=a&title=b", title("1", "a")},
      {"orvanta://play?&&id=3&", title("3")},
      // The kind: the first of type and streamType decides, lowered.
      {"orvanta://play?id=9&streamType=live&type=movie", channel("9")},
      {"orvanta://play?id=9&type=movie&streamType=live", title("9")},
      {"orvanta://play?id=9&type=LIVE", channel("9")},
      {"orvanta://play?id=9&type=Tv", channel("9")},
      {"orvanta://play?id=9&streamType=CHANNEL", channel("9")},
      {"orvanta://play?id=9&type=channel&type=movie", channel("9")},
      {"orvanta://play?id=9&type=vod", title("9")},
      {"orvanta://play?id=9&type=", title("9")},
      {"orvanta://play?id=9&type=live%20", title("9")},
      {"orvanta://play?id=9&Type=live", title("9")},
      {"orvanta://play?id=9&type=%EF%BD%8C%EF%BD%89%EF%BD%96%EF%BD%85", title("9")},  // fullwidth "live"
      // Form decoding of the values.
      {"orvanta://play?id=1&title=Canal+7%20en%20directo", title("1", "Canal 7 en directo")},
      {"orvanta://play?id=1&title=Pel%C3%ADcula", title("1", "Película")},
      {"orvanta://play?id=1&title=Película", title("1", "Película")},
      {"orvanta://play?id=1&title=1%2B1%3D2%26", title("1", "1+1=2&")},
      {"orvanta://play?id=%zz1&title=100%", title("%zz1", "100%")},
      {"orvanta://play?id=%4&title=%%41", title("%4", "%A")},
      {"orvanta://play?id=1&title=%FF%C3", title("1", REPLACEMENT + REPLACEMENT)},
      {"orvanta://play?id=1&title=a%C3%28", title("1", "a" + REPLACEMENT + "(")},
      {"orvanta://play?id=1&title=" + big_title, title("1", big_title)},
      // The action: exactly its one value, from the first pair.
      {"orvanta://player?action=Exit-fullscreen-to-preview&action=exit-fullscreen-to-preview", std::nullopt},
      {"orvanta://player?action=exit-fullscreen-to-preview&action=x", ExitFullscreenToPreview{}},
      {"orvanta://player?action=exit-fullscreen-to-preview%20", std::nullopt},
      {"orvanta://player", std::nullopt},
      {"orvanta://player?id=1", std::nullopt},
      // User information, port, path and fragment do not count; a fragment
      // hides what follows it.
      {"orvanta://user:secret@play:8080/some/path?id=5#top", title("5")},
      {"orvanta://play/?id=5", title("5")},
      {"orvanta://play#?id=1", std::nullopt},
      {"orvanta://play?id=1#&title=x", title("1")},
      // What URL readers refuse.
      {"orvanta://play:99999?id=1", std::nullopt},
      {"orvanta://play:80a?id=1", std::nullopt},
      {"orvanta://:80?id=1", std::nullopt},
      {"orvanta://user@?id=1", std::nullopt},
      {"orvanta://pl ay?id=1", std::nullopt},
      {"orvanta://pl<ay?id=1", std::nullopt},
      // Blanks around the link and tabs or line breaks inside it go.
      {"  orvanta://pl\tay?id=1\n", title("1")},
      {"orvanta://play?id=1\r\n2", title("12")},
  };
  for (const auto& c : cases) {
    const auto got = deep_link::parse_deep_link(c.link);
    EXPECT_EQ(got, c.action) << c.link.substr(0, 120) << ": got " << describe(got).substr(0, 120) << ", want "
                             << describe(c.action).substr(0, 120);
  }
}

TEST(DeepLinkParsing, FormPairsKeepOrderAndDecodeBothSides) {
  const deep_link::QueryPairs want = {{"a b", "c+d"}, {"", "x"}, {"e", ""}, {"f", "=g"}};
  EXPECT_EQ(deep_link::form_pairs("a+b=c%2Bd&=x&e&f==g"), want);
}

TEST(DeepLinkRoutes, FirstArgumentThatStartsWithThePrefix) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/orvanta-desktop"}, std::nullopt},
      {{"/usr/bin/orvanta-desktop", "--x", "orvanta://play?id=1", "orvanta://play?id=2"}, "orvanta://play?id=1"},
      {{"/usr/bin/orvanta-desktop", "ORVANTA://play?id=1"}, std::nullopt},
      {{"/usr/bin/orvanta-desktop", "orvanta:play?id=1", "orvanta:/play"}, std::nullopt},
      {{"/usr/bin/orvanta-desktop", " orvanta://play?id=1"}, std::nullopt},
      {{"/usr/bin/orvanta-desktop", "orvanta://"}, "orvanta://"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link::first_link_argument(c.args), c.link) << ::testing::PrintToString(c.args);
}

namespace {

// A main window that keeps the order of its focus and unminimize calls.
class CallOrderWindow : public test_support::FakeWindow {
 public:
  Result<void> set_focus() override { return record("focus"); }
  Result<void> unminimize() override { return record("unminimize"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }

 private:
  Result<void> record(const char* call) {
    std::lock_guard lock(mutex);
    calls_.push_back(call);
    return fail("the window refuses");  // a failed call changes nothing
  }
  std::vector<std::string> calls_;
};

// The shell with the shared state registered and event listeners kept.
class LinkApp : public test_support::FakeApp {
 public:
  using FakeApp::FakeApp;
  void listen(const std::string& event, std::function<void(const std::string&)> listener) override {
    listeners[event].push_back(std::move(listener));
  }
  void emit(const std::string& event, const std::string& payload) override {
    for (auto& listener : listeners[event]) listener(payload);
  }
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners;
  state::AppState app_state;

 protected:
  void* state_by_type(std::type_index type) override {
    return type == typeid(state::AppState) ? &app_state : nullptr;
  }
};

// The deep-link module's log lines while the test runs, with the time each
// was written.
class LinkLog {
 public:
  LinkLog() : sink_(std::make_shared<Sink>()) { log::logger(deep_link::LOG_TARGET)->sinks().push_back(sink_); }
  ~LinkLog() {
    auto& sinks = log::logger(deep_link::LOG_TARGET)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::string text() {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->text;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->times;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& message) override {
      std::lock_guard lock(lines_mutex);
      text += fmt::format("{} {}\n", spdlog::level::to_string_view(message.level), message.payload);
      times.push_back(std::chrono::steady_clock::now());
    }
    void flush_() override {}
    std::mutex lines_mutex;
    std::string text;
    std::vector<std::chrono::steady_clock::time_point> times;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace

TEST(DeepLinkRoutes, SecondStartBringsTheWindowForwardThenTheLinkFocusesItAgain) {
  LinkLog log;
  auto window = std::make_shared<CallOrderWindow>();
  auto app = std::make_shared<LinkApp>(window);
  app::on_second_instance(app, {"/usr/bin/orvanta-desktop", "--x", "orvanta://player?action=exit-fullscreen-to-preview",
                                "orvanta://play?id=2"},
                          "/tmp");
  app->drain();
  const std::vector<std::string> want = {"unminimize", "focus", "focus", "unminimize"};
  EXPECT_EQ(window->calls(), want);
  // Only the first link ran, and its body found no player.
  EXPECT_EQ(log.text(), "error Deep link play failed: No player running\n");
}

TEST(DeepLinkRoutes, SecondStartWithoutALinkOnlyBringsTheWindowForward) {
  LinkLog log;
  auto window = std::make_shared<CallOrderWindow>();
  auto app = std::make_shared<LinkApp>(window);
  app::on_second_instance(app, {"/usr/bin/orvanta-desktop", "ORVANTA://play?id=1"}, "/");
  app->drain();
  const std::vector<std::string> want = {"unminimize", "focus"};
  EXPECT_EQ(window->calls(), want);
  EXPECT_EQ(log.text(), "");
}

TEST(DeepLinkRoutes, LinkEventsHandEveryTextOverAndIgnoreOtherPayloads) {
  struct Case {
    std::string payload;
    std::string log;
  };
  const Case cases[] = {
      {R"(["https://x/", "orvanta://Play?id=1"])",
       "warning Invalid protocol URL: https://x/\nwarning Invalid protocol URL: orvanta://Play?id=1\n"},
      {" [\"orvanta:play\"] \n", "warning Invalid protocol URL: orvanta:play\n"},
      {"[]", ""},
      {R"("orvanta://Play?id=1")", ""},
      {R"(["orvanta://Play?id=1", 1])", ""},
      {R"(["orvanta://Play?id=1"] x)", ""},
      {R"({"url": "orvanta://Play?id=1"})", ""},
      {"null", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    LinkLog log;
    auto app = std::make_shared<LinkApp>();
    deep_link::listen_for_link_events(app);
    app->emit(deep_link::NEW_URL_EVENT, c.payload);
    app->emit("deep-link://other", R"(["orvanta://Play?id=1"])");
    app->drain();
    EXPECT_EQ(log.text(), c.log) << c.payload;
  }
}

TEST(DeepLinkActions, WithoutAMainWindowTheActionIsDroppedSilently) {
  LinkLog log;
  auto app = std::make_shared<LinkApp>();
  deep_link::handle_deep_link(app, "orvanta://player?action=exit-fullscreen-to-preview");
  deep_link::handle_deep_link(app, "orvanta://play?id=1&type=live");
  app->drain();
  EXPECT_EQ(log.text(), "");
}

TEST(DeepLinkActions, StartupLinkIsTheFirstLinkArgumentAndNeedsUnicodeArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string log;
  };
  const Case cases[] = {
      {{"/usr/bin/orvanta-desktop", "orvanta://Play?id=1", "orvanta://play?id=2"},
       "warning Invalid protocol URL: orvanta://Play?id=1\n"},
      {{"/usr/bin/orvanta-desktop", "orvanta://Play?id=1", "\xFF"}, ""},
      {{"/usr/bin/orvanta-desktop", "ORVANTA://Play?id=1"}, ""},
      {{"/usr/bin/orvanta-desktop"}, ""},
  };
  for (const auto& c : cases) {
    LinkLog log;
    auto app = std::make_shared<LinkApp>();
    app->args = c.args;
    deep_link::hand_over_startup_link(app);
    app->drain();
    EXPECT_EQ(log.text(), c.log) << ::testing::PrintToString(c.args);
  }
}

TEST(DeepLinkRoutes, StartupLinkIsTakenHalfASecondAfterSetupAfterTheSecondMarker) {
  LinkLog log;
  auto window = std::make_shared<test_support::FakeWindow>("other");
  auto app = std::make_shared<LinkApp>(window);
  app->args = {"/usr/bin/orvanta-desktop", "orvanta://Play?id=1"};
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(app::setup_app(app).has_value());
  app->drain();
  EXPECT_EQ(log.text(), "warning Invalid protocol URL: orvanta://Play?id=1\n");
  ASSERT_EQ(log.times().size(), 1u);
  EXPECT_GE(log.times()[0] - before, std::chrono::milliseconds(500));
  // The setup hook also listens for link events.
  EXPECT_EQ(app->listeners.count(deep_link::NEW_URL_EVENT), 1u);
}
