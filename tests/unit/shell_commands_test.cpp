/*
 * Tests handle_shell_command, which gives each named invocation a verdict against access tables
 * and answers the commands the shell serves through the invocation's reply callback. A fixture
 * builds the tables and swaps the desktop link opener for a recorder. For every call it makes a
 * fresh fixed-answer window, runs the command, then runs a hand-driven io_context so replies
 * posted to its executor arrive before the outcome is read. Cases cover grants by origin and
 * window label, the program's own commands, failing window queries, startup links, event emission,
 * and the refusals of spawn, kill and unsafe open.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "config/access_tables.h"
#include "platform/desktop.h"
#include "app/shell_commands.h"

using namespace orvanta;
using platform::PhysicalPosition;
using platform::PhysicalSize;

namespace {

// A window whose queries answer fixed values.
class FixedWindow : public platform::Window {
 public:
  explicit FixedWindow(std::string label) : label_(std::move(label)) {}
  // When set, every query routed through answer() fails with "window went away". eval,
  // current_url, cookies, monitor, native handles and all setters ignore it.
  bool broken = false;

  std::string label() const override { return label_; }
  Result<void> eval(const std::string&) override { return {}; }
  Result<std::string> current_url() override { return std::string("https://orvanta.tv/"); }
  Result<std::vector<platform::Cookie>> cookies_for_url(const std::string&) override { return std::vector<platform::Cookie>{}; }
  Result<double> scale_factor() override { return answer(1.5); }
  Result<bool> is_fullscreen() override { return answer(false); }
  Result<bool> is_maximized() override { return answer(true); }
  Result<bool> is_minimized() override { return answer(false); }
  Result<bool> is_decorated() override { return answer(true); }
  Result<bool> is_focused() override { return answer(true); }
  Result<bool> is_resizable() override { return answer(true); }
  Result<bool> is_visible() override { return answer(true); }
  Result<std::string> title() override { return answer(std::string("Orvanta")); }
  Result<PhysicalPosition> inner_position() override { return answer(PhysicalPosition{10, 40}); }
  Result<PhysicalPosition> outer_position() override { return answer(PhysicalPosition{10, 10}); }
  Result<PhysicalSize> inner_size() override { return answer(PhysicalSize{1366, 900}); }
  Result<PhysicalSize> outer_size() override { return answer(PhysicalSize{1366, 930}); }
  Result<std::optional<platform::Monitor>> current_monitor() override { return std::nullopt; }
  Result<void> set_decorations(bool) override { return changed(); }
  Result<void> set_position(PhysicalPosition) override { return changed(); }
  Result<void> set_size(PhysicalSize) override { return changed(); }
  Result<void> maximize() override { return changed(); }
  Result<void> unmaximize() override { return changed(); }
  Result<void> unminimize() override { return changed(); }
  Result<void> set_fullscreen(bool) override { return changed(); }
  Result<void> set_focus() override { return changed(); }
  Result<void> show() override { return changed(); }
  Result<void> set_webview_visible(bool) override { return changed(); }
  Result<platform::NativeWindow> native_handle() override { return platform::NativeWindow{0}; }
  Result<platform::NativeWindow> webview_native_handle() override { return platform::NativeWindow{0}; }

  // Counts calls to any method that would change the window; the grant test expects it to stay
  // zero, showing no case altered the window.
  int changes = 0;

 private:
  // Yields the fixed value, or a failure when broken is set, so one flag breaks all the routed
  // queries at once.
  template <typename T>
  Result<T> answer(T value) {
    if (broken) return fail("window went away");
    return value;
  }
  // Shared by every setter: counts the call and reports success.
  Result<void> changed() {
    ++changes;
    return {};
  }
  std::string label_;
};

// An application whose runtime the test drives by hand.
class ManualApp : public platform::App {
 public:
  // Commands post their async work to this executor. It runs only when call() runs it, so no reply
  // finishes on its own.
  asio::io_context io;
  // Argument zero is the program path; the startup-link test replaces the whole list per case.
  std::vector<std::string> args{"/usr/bin/orvanta-desktop"};

  platform::WindowPtr window_by_label(const std::string&) override { return nullptr; }
  asio::any_io_executor executor() override { return io.get_executor(); }
  // Runs the closure inline on the caller's thread, even though on_ui_thread() reports false.
  void run_on_ui_thread(std::function<void()> closure) override { closure(); }
  bool on_ui_thread() const override { return false; }
  void listen(const std::string&, std::function<void(const std::string&)>) override {}
  // Records each event and its payload text in order, for the emit test to compare.
  void emit(const std::string& event, const std::string& payload) override { emitted.emplace_back(event, payload); }
  const std::vector<std::string>& process_args() const override { return args; }

  std::vector<std::pair<std::string, std::string>> emitted;

 protected:
  void* state_by_type(std::type_index) override { return nullptr; }
};

// What one call produced: the verdict, whether the shell itself dealt with it, and what the reply
// callback received.
struct Outcome {
  config::Access verdict = config::Access::Refused;
  bool handled = false;
  bool answered = false;
  bool ok = false;
  std::string json;
};

// call() marks the origin as the local page only when the URL equals this string exactly.
constexpr const char* LOCAL_PAGE = "orvanta-app://localhost/index.html";

class ShellCommands : public ::testing::Test {
 protected:
  // A failure to build the tables is fatal in SetUp, so the test body is skipped rather than run
  // against empty tables.
  void SetUp() override {
    auto built = config::build_access_tables("orvanta.tv", false);
    ASSERT_TRUE(built.has_value()) << built.error();
    tables = std::move(*built);
    // Swaps the platform link opener so shell.open records the link instead of reaching a browser.
    // The recorder fails on demand through opener_fails. TearDown puts back the opener returned
    // here.
    previous_opener = platform::replace_link_opener([this](const std::string& link) -> Result<void> {
      std::lock_guard lock(mutex);
      opened.push_back(link);
      if (opener_fails) return fail("no browser here");
      return {};
    });
  }
  void TearDown() override { platform::replace_link_opener(previous_opener); }

  // Each call gets a new window with the requested label and the current broken flag, so window
  // reflects only the latest call.
  Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
               const std::string& url = "https://orvanta.tv/home", std::string label = "main") {
    Outcome outcome;
    window = std::make_shared<FixedWindow>(std::move(label));
    window->broken = window_broken;
    // The callback captures outcome by reference, which holds only because io.run() below finishes
    // the posted work before outcome is returned.
    platform::Invocation invocation(name, std::move(args), window, app, [&](bool ok, const std::string& json) {
      outcome.answered = true;
      outcome.ok = ok;
      outcome.json = json;
    });
    // The second field tells the handler whether the origin is the local page.
    outcome.verdict = app::handle_shell_command(invocation, tables, {url, url == LOCAL_PAGE});
    // Allowed and Refused mean the shell dealt with the command itself. The two program-command
    // verdicts hand it back to the caller unanswered.
    outcome.handled = outcome.verdict == config::Access::Allowed || outcome.verdict == config::Access::Refused;
    // run() stops once it runs out of work, and a stopped io_context must be restarted, or the
    // next run() returns at once without delivering the reply.
    app->io.restart();
    app->io.run();
    return outcome;
  }

  config::AccessTables tables;
  std::shared_ptr<ManualApp> app = std::make_shared<ManualApp>();
  std::shared_ptr<FixedWindow> window;
  bool window_broken = false;
  std::mutex mutex;
  std::vector<std::string> opened;
  bool opener_fails = false;
  platform::LinkOpener previous_opener;
};

}  // namespace

// Granted queries answer the fixed window's values as JSON, and refused calls answer ok=false with
// a message. Commands the shell does not know say they are not supported, even from the local
// page. Known commands outside the grant, or called from a plain-http origin, a localhost origin
// or a window not labelled main, say the ACL refused them.
TEST_F(ShellCommands, AnswerOrRefuseGrantedAndUngrantedKeys) {
  struct Case {
    const char* name;
    const char* url;
    const char* label;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"app.version", "https://orvanta.tv/", "main", true, R"("1.0.1")"},
      {"app.name", "https://www.orvanta.tv/", "main", true, R"("Orvanta")"},
      {"app.identifier", LOCAL_PAGE, "main", true, R"("tv.orvanta.desktop")"},  // the default domain's
      {"window.scale_factor", "https://orvanta.tv/", "main", true, "1.5"},
      {"window.inner_size", "https://orvanta.tv/", "main", true, R"({"height":900,"width":1366})"},
      {"window.outer_size", "https://orvanta.tv/", "main", true, R"({"height":930,"width":1366})"},
      {"window.inner_position", "https://orvanta.tv/", "main", true, R"({"x":10,"y":40})"},
      {"window.outer_position", "https://orvanta.tv/", "main", true, R"({"x":10,"y":10})"},
      {"window.is_fullscreen", "https://orvanta.tv/", "main", true, "false"},
      {"window.is_maximized", "https://orvanta.tv/", "main", true, "true"},
      {"window.is_visible", "https://orvanta.tv/", "main", true, "true"},
      {"window.title", "https://orvanta.tv/", "main", true, R"("Orvanta")"},
      {"window.theme", "https://orvanta.tv/", "main", false, R"("Command window.theme is not supported by this shell")"},
      {"menu.new", LOCAL_PAGE, "main", false, R"("Command menu.new is not supported by this shell")"},
      {"window.close", "https://orvanta.tv/", "main", false, R"("Command window.close not allowed by ACL")"},
      {"window.close", LOCAL_PAGE, "main", false, R"("Command window.close not allowed by ACL")"},
      {"window.set_size", "https://orvanta.tv/", "main", false, R"("Command window.set_size not allowed by ACL")"},
      {"deep_link.register", LOCAL_PAGE, "main", false, R"("Command deep_link.register not allowed by ACL")"},
      {"window.title", "http://orvanta.tv/", "main", false, R"("Command window.title not allowed by ACL")"},
      {"window.title", "http://localhost:3000/", "main", false, R"("Command window.title not allowed by ACL")"},
      {"window.title", "https://orvanta.tv/", "other", false, R"("Command window.title not allowed by ACL")"},
      {"shell.open", "https://orvanta.tv/", "main", false, R"("Command shell.open not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.url + " in " + c.label);
    // Every case passes a path argument, so the refused shell.open case shows the grant, not a
    // missing argument, stopped it.
    const Outcome outcome = call(c.name, {{"path", "https://orvanta.tv/"}}, c.url, c.label);
    EXPECT_TRUE(outcome.handled);
    ASSERT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.json, c.json);
  }
  // Across all cases no link reached the opener, and the last window saw no change.
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(window->changes, 0);
}

// Names outside the shell's own command set are never answered here, including a capitalised
// variant, an underscore form and the empty name. Only the verdict differs by origin.
TEST_F(ShellCommands, LeaveTheProgramsOwnCommandsToTheCallerWithTheVerdict) {
  for (const char* name : {"get_app_info", "play_vod", "Window.title", "window_title", "nope", ""}) {
    SCOPED_TRACE(name);
    Outcome outcome = call(name, nlohmann::json::object(), "https://orvanta.tv/home");
    EXPECT_EQ(outcome.verdict, config::Access::ProgramCommand);
    EXPECT_FALSE(outcome.answered);
    outcome = call(name, nlohmann::json::object(), "http://evil.example/");
    EXPECT_EQ(outcome.verdict, config::Access::ProgramCommandRefused);
    EXPECT_FALSE(outcome.answered);
  }
}

// With the window broken, the query's error text becomes the JSON string in the reply.
TEST_F(ShellCommands, ReportAFailedWindowQuery) {
  window_broken = true;
  const Outcome outcome = call("window.inner_size");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, R"("window went away")");
}

// The answer is the first argument after the program path that uses the app's link scheme. Flags
// and web links are skipped, and argument zero is never taken. When nothing matches, the answer is
// null.
TEST_F(ShellCommands, GetCurrentAnswersTheStartupLink) {
  struct Case {
    std::vector<std::string> args;
    const char* json;
  };
  const Case cases[] = {
      {{"/usr/bin/orvanta-desktop"}, "null"},
      {{"/usr/bin/orvanta-desktop", "--flag", "orvanta://play/vod/7", "orvanta://play/vod/8"}, R"("orvanta://play/vod/7")"},
      {{"orvanta://program-path-is-not-a-link"}, "null"},
      {{"/usr/bin/orvanta-desktop", "https://orvanta.tv/"}, "null"},
  };
  for (const auto& c : cases) {
    app->args = c.args;
    const Outcome outcome = call("deep_link.get_current");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.json, c.json);
  }
}

// The payload is handed on as serialised JSON text, and a missing payload as null. A call without
// an event name fails and emits nothing.
TEST_F(ShellCommands, EmitHandsThePayloadToTheProgramsListenersAsJsonText) {
  const Outcome links = call("event.emit", {{"event", "deep-link://new-url"}, {"payload", {"orvanta://a", "orvanta://b"}}});
  EXPECT_TRUE(links.ok) << links.json;
  const Outcome bare = call("event.emit", {{"event", "ping"}}, LOCAL_PAGE);
  EXPECT_TRUE(bare.ok) << bare.json;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"deep-link://new-url", R"(["orvanta://a","orvanta://b"])"}, {"ping", "null"}};
  EXPECT_EQ(app->emitted, want);

  const Outcome nameless = call("event.emit", {{"payload", 1}});
  EXPECT_FALSE(nameless.ok);
  EXPECT_EQ(app->emitted.size(), 2u);
}

TEST_F(ShellCommands, SpawnStartsNoProcess) {
  // Named by process id so concurrent runs do not share the file. It is removed first so a
  // leftover cannot fail the final check.
  const std::filesystem::path marker = std::filesystem::temp_directory_path() / ("spawn-marker-" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  const nlohmann::json requests[] = {
      {{"program", "sh"}, {"args", {"-c", "touch " + marker.string()}}},
      {{"program", "/usr/bin/touch"}, {"args", {marker.string()}}},
      nlohmann::json::object(),
      "not an object",
  };
  // Both origins and every request shape, including an empty object and a non-object, must be
  // refused with the same explanation.
  for (const char* url : {LOCAL_PAGE, "https://orvanta.tv/"}) {
    for (const auto& request : requests) {
      const Outcome outcome = call("shell.spawn", request, url);
      EXPECT_TRUE(outcome.answered);
      EXPECT_FALSE(outcome.ok) << outcome.json;
      EXPECT_NE(outcome.json.find("no process was started"), std::string::npos) << outcome.json;
    }
  }
  // The marker's absence shows that neither the shell command nor the direct program ran.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Uses the test's own process id, which is not a child of the shell, so the call must fail and the
// test process survives to check the message.
TEST_F(ShellCommands, KillEndsNothing) {
  const Outcome outcome = call("shell.kill", {{"pid", getpid()}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, "\"Process " + std::to_string(getpid()) + " is not a child of the shell: nothing was ended\"");
}

TEST_F(ShellCommands, OpenHandsOnlyMailPhoneAndWebLinksToTheDesktop) {
  struct Case {
    nlohmann::json args;
    bool opened;
  };
  const Case cases[] = {
      {{{"path", "https://orvanta.tv/help"}}, true},
      {{{"path", "http://example.com"}}, true},
      {{{"path", "mailto:soporte@orvanta.tv"}}, true},
      {{{"path", "tel:123456789"}}, true},
      {{{"path", "javascript:alert(1)"}}, false},
      {{{"path", "file:///etc/passwd"}}, false},
      {{{"path", "/usr/bin/xterm"}}, false},
      {{{"path", "smb://host/share"}}, false},
      {{{"path", "https://"}}, false},
      {{{"path", "https://a"}}, false},
      {{{"path", "HTTPS://orvanta.tv"}}, false},
      {{{"path", " https://orvanta.tv"}}, false},
      {{{"path", "https://orvanta.tv"}, {"with", "firefox"}}, false},
      {{{"path", 7}}, false},
      {nlohmann::json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Cleared per case so the size check counts only this call's link.
    opened.clear();
    const Outcome outcome = call("shell.open", c.args, LOCAL_PAGE);
    EXPECT_EQ(outcome.ok, c.opened) << outcome.json;
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      // The opener receives the path exactly as given.
      EXPECT_EQ(opened[0], c.args["path"]);
    }
  }
}

// The opener's own failure text is passed back as the JSON error string.
TEST_F(ShellCommands, OpenReportsTheDesktopsFailure) {
  opener_fails = true;
  const Outcome outcome = call("shell.open", {{"path", "https://orvanta.tv/"}}, LOCAL_PAGE);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, R"("no browser here")");
}
