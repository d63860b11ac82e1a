#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/access_check.h"
#include "config/access_tables.h"
#include "config/command_keys.h"

using namespace orvanta::config;

namespace {

constexpr const char* DOMAIN = "orvanta.tv";

AccessTables tables_for(bool dev_build) {
  auto tables = build_access_tables(DOMAIN, dev_build);
  EXPECT_TRUE(tables.has_value()) << tables.error();
  return tables ? std::move(*tables) : AccessTables{};
}

// A grant list written as page texts: "local" or the URL pattern.
std::vector<std::string> describe(const std::vector<AccessGrant>& grants) {
  std::vector<std::string> out;
  for (const auto& grant : grants) {
    if (std::holds_alternative<LocalPage>(grant.page_context)) {
      out.push_back("local");
    } else {
      out.push_back(std::get<RemotePage>(grant.page_context).pattern.text());
    }
  }
  return out;
}

std::vector<std::string> granted_keys() {
  std::vector<std::string> keys(std::begin(CORE_DEFAULT_SET), std::end(CORE_DEFAULT_SET));
  keys.insert(keys.end(), std::begin(DEEP_LINK_DEFAULT_SET), std::end(DEEP_LINK_DEFAULT_SET));
  keys.emplace_back(SHELL_SPAWN);
  keys.emplace_back(SHELL_KILL);
  return keys;  // the 91 that both rules grant
}

Access check(const AccessTables& tables, std::string_view command, std::string_view url, bool local = false,
             std::string_view window = "main") {
  return check_access(tables, {.command = command, .window_label = window, .webview_label = window,
                               .page_url = url, .local_page = local});
}

}  // namespace

TEST(AccessTables, HoldTheResolvedGrantsOfBothRules) {
  struct Case {
    bool dev_build;
    std::vector<std::string> both_rules;
  };
  const Case cases[] = {
      {false, {"local", "local", "https://orvanta.tv/*", "https://*.orvanta.tv/*"}},
      {true, {"local", "local", "http://localhost:3000/*", "https://orvanta.tv/*", "https://*.orvanta.tv/*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev_build ? "development build" : "release build");
    const AccessTables tables = tables_for(c.dev_build);
    EXPECT_EQ(tables.allowed_commands.size(), 92u);
    EXPECT_TRUE(tables.denied_commands.empty());
    EXPECT_TRUE(tables.command_scopes.empty());
    EXPECT_TRUE(tables.global_scopes.empty());
    EXPECT_TRUE(tables.own_commands_checked);
    // The program's own commands: the pages of "main-remote", local first.
    EXPECT_EQ(describe(tables.own_command_grants),
              std::vector<std::string>(c.both_rules.begin() + 1, c.both_rules.end()));

    const auto keys = granted_keys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 91u);
    for (const auto& key : keys) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(tables.allowed_commands.contains(key));
      EXPECT_EQ(describe(tables.allowed_commands.at(key)), c.both_rules);
    }
    ASSERT_TRUE(tables.allowed_commands.contains("shell.open"));
    EXPECT_EQ(describe(tables.allowed_commands.at("shell.open")), std::vector<std::string>{"local"});

    auto all_grants = tables.allowed_commands;
    all_grants["(the program's own)"] = tables.own_command_grants;
    for (const auto& [key, grants] : all_grants) {
      for (const auto& grant : grants) {
        ASSERT_EQ(grant.window_patterns.size(), 1u);
        EXPECT_EQ(grant.window_patterns[0].text(), "main");
        EXPECT_TRUE(grant.webview_patterns.empty());
        EXPECT_FALSE(grant.scope_ref.has_value());
      }
    }
  }
}

TEST(AccessTables, NameTheKeysTheShellAnswers) {
  const AccessTables tables = tables_for(false);
  for (const char* key : {"app.version", "app.name", "app.identifier", "window.is_fullscreen", "window.inner_size",
                          "window.scale_factor", "deep_link.get_current", "shell.open", "shell.spawn", "shell.kill"}) {
    EXPECT_TRUE(tables.allowed_commands.contains(key)) << key;
  }
  for (const char* key : {"window.close", "deep_link.register"}) EXPECT_FALSE(tables.allowed_commands.contains(key)) << key;

  struct Group {
    std::string prefix;
    std::size_t count;
  };
  const Group groups[] = {{"app.", 7},       {"event.", 4}, {"image.", 5},   {"menu.", 22},      {"path.", 8},
                          {"resources.", 1}, {"tray.", 11}, {"webview.", 4}, {"window.", 26},    {"deep_link.", 1},
                          {"shell.", 3}};
  for (const auto& group : groups) {
    std::size_t count = 0;
    for (const auto& [key, grants] : tables.allowed_commands) count += key.starts_with(group.prefix);
    EXPECT_EQ(count, group.count) << group.prefix;
  }
}

TEST(AccessTables, AnotherDomainChangesOnlyTheServicePatterns) {
  auto tables = build_access_tables("example.org", false);
  ASSERT_TRUE(tables.has_value()) << tables.error();
  EXPECT_EQ(describe(tables->allowed_commands.at("window.title")),
            (std::vector<std::string>{"local", "local", "https://example.org/*", "https://*.example.org/*"}));
  EXPECT_FALSE(build_access_tables("bad domain", false).has_value());
}

TEST(AccessCheck, GrantsByPageAndWindow) {
  struct Case {
    const char* what;
    const char* url;
    bool local;
    const char* window;
    bool release_allows_both_rules;  // the 91 both-rule commands
    bool dev_allows_both_rules;
    bool allows_open;  // shell.open, in either build
  };
  const Case cases[] = {
      {"service origin", "https://orvanta.tv/", false, "main", true, true, false},
      {"service origin, deep path and query", "https://orvanta.tv/catalogue/films?page=2#top", false, "main", true, true, false},
      {"service origin, explicit default port", "https://orvanta.tv:443/x", false, "main", true, true, false},
      {"service origin, capitals", "HTTPS://ORVANTA.TV/", false, "main", true, true, false},
      {"subdomain", "https://www.orvanta.tv/home", false, "main", true, true, false},
      {"nested subdomain", "https://a.b.orvanta.tv/", false, "main", true, true, false},
      {"plain HTTP, same host", "http://orvanta.tv/", false, "main", false, false, false},
      {"plain HTTP, subdomain", "http://www.orvanta.tv/", false, "main", false, false, false},
      {"host only ending with the domain", "https://evilorvanta.tv/", false, "main", false, false, false},
      {"domain as a subdomain of another", "https://orvanta.tv.evil.com/", false, "main", false, false, false},
      {"other port", "https://orvanta.tv:8443/", false, "main", false, false, false},
      {"user info naming the domain", "https://orvanta.tv@evil.com/", false, "main", false, false, false},
      {"backslash before user info", "https://evil.com\\@orvanta.tv/", false, "main", false, false, false},
      {"development origin", "http://localhost:3000/", false, "main", false, true, false},
      {"development origin, a path", "http://localhost:3000/watch/12", false, "main", false, true, false},
      {"development origin over HTTPS", "https://localhost:3000/", false, "main", false, false, false},
      {"localhost on another port", "http://localhost:3001/", false, "main", false, false, false},
      {"loopback address instead of localhost", "http://127.0.0.1:3000/", false, "main", false, false, false},
      {"local page", "orvanta-app://localhost/index.html", true, "main", true, true, true},
      {"local page, another window", "orvanta-app://localhost/index.html", true, "player", false, false, false},
      {"service origin, another window", "https://orvanta.tv/", false, "main2", false, false, false},
      {"service origin, empty window label", "https://orvanta.tv/", false, "", false, false, false},
      {"no address", "", false, "main", false, false, false},
      {"blank page", "about:blank", false, "main", false, false, false},
  };
  const AccessTables release = tables_for(false);
  const AccessTables dev = tables_for(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& key : granted_keys()) {
      SCOPED_TRACE(key);
      EXPECT_EQ(check(release, key, c.url, c.local, c.window) == Access::Allowed, c.release_allows_both_rules);
      EXPECT_EQ(check(dev, key, c.url, c.local, c.window) == Access::Allowed, c.dev_allows_both_rules);
    }
    EXPECT_EQ(check(release, "shell.open", c.url, c.local, c.window) == Access::Allowed, c.allows_open);
    EXPECT_EQ(check(dev, "shell.open", c.url, c.local, c.window) == Access::Allowed, c.allows_open);
  }
}

TEST(AccessCheck, RefusesCommandsOutsideTheDefaultSetsEverywhere) {
  const AccessTables dev = tables_for(true);
  for (const char* key : {"window.close", "window.set_size", "window.set_position", "deep_link.register",
                          "deep_link.unregister", "deep_link.is_registered", "shell.execute", "window.", "app."}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(check(dev, key, "orvanta-app://localhost/index.html", true), Access::Refused);
    EXPECT_EQ(check(dev, key, "https://orvanta.tv/"), Access::Refused);
    EXPECT_EQ(check(dev, key, "http://localhost:3000/"), Access::Refused);
  }
}

// The program's thirteen commands, and names that are neither the shell's
// nor the program's (the dispatcher answers those "not found").
constexpr const char* PROGRAM_COMMANDS[] = {
    "play_vod", "play_channel", "play_channel_fullscreen", "player_command", "stop_player", "get_player_status",
    "get_episode_selection", "set_player_viewport", "enter_player_fullscreen", "exit_player_fullscreen_to_preview",
    "resolve_stream", "resolve_channel_stream", "get_app_info",
    "Window.title", "windowtitle", "unknown.command", "shell", " window.title", "",
};

TEST(AccessCheck, GrantsTheProgramsOwnCommandsToTheServiceAndLocalPagesOnly) {
  struct Case {
    const char* what;
    const char* url;
    bool local;
    const char* window;
    bool release_allows;
    bool dev_allows;
  };
  const Case cases[] = {
      {"service origin", "https://orvanta.tv/", false, "main", true, true},
      {"service origin, deep path and query", "https://orvanta.tv/catalogue/films?page=2#top", false, "main", true, true},
      {"service origin, explicit default port", "https://orvanta.tv:443/x", false, "main", true, true},
      {"subdomain", "https://www.orvanta.tv/home", false, "main", true, true},
      {"nested subdomain", "https://pay.a.orvanta.tv/", false, "main", true, true},
      {"development origin", "http://localhost:3000/page/index.html", false, "main", false, true},
      {"local page", "orvanta-app://localhost/index.html", true, "main", true, true},
      {"plain HTTP, same host", "http://orvanta.tv/", false, "main", false, false},
      {"other port", "https://orvanta.tv:8443/", false, "main", false, false},
      {"other scheme", "wss://orvanta.tv/", false, "main", false, false},
      {"host only ending with the domain", "https://evilorvanta.tv/", false, "main", false, false},
      {"domain as a subdomain of another", "https://orvanta.tv.evil.com/", false, "main", false, false},
      {"user info naming the domain", "https://orvanta.tv@evil.com/", false, "main", false, false},
      {"another site's sign-in page", "https://accounts.example.com/signin?continue=https://orvanta.tv/", false, "main",
       false, false},
      {"development port over HTTPS", "https://localhost:3000/", false, "main", false, false},
      {"localhost on another port", "http://localhost:3001/", false, "main", false, false},
      {"loopback address instead of localhost", "http://127.0.0.1:3000/", false, "main", false, false},
      {"asset address not served as a local page", "orvanta-app://localhost/index.html", false, "main", false, false},
      {"local page, another window", "orvanta-app://localhost/index.html", true, "player", false, false},
      {"service origin, another window", "https://orvanta.tv/", false, "main2", false, false},
      {"no address", "", false, "main", false, false},
      {"blank page", "about:blank", false, "main", false, false},
      {"data address", "data:text/html,<p>hi</p>", false, "main", false, false},
  };
  const AccessTables release = tables_for(false);
  const AccessTables dev = tables_for(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* key : PROGRAM_COMMANDS) {
      SCOPED_TRACE(key);
      EXPECT_EQ(check(release, key, c.url, c.local, c.window),
                c.release_allows ? Access::ProgramCommand : Access::ProgramCommandRefused);
      EXPECT_EQ(check(dev, key, c.url, c.local, c.window),
                c.dev_allows ? Access::ProgramCommand : Access::ProgramCommandRefused);
    }
  }
}

TEST(AccessCheck, LeavesTheProgramsOwnCommandsUncheckedWhenTheFlagSaysSo) {
  AccessTables tables = tables_for(false);
  tables.own_commands_checked = false;
  for (const char* key : PROGRAM_COMMANDS) {
    SCOPED_TRACE(key);
    EXPECT_EQ(check(tables, key, "http://evil.example/"), Access::ProgramCommand);
  }
  // The shell's own commands stay checked.
  EXPECT_EQ(check(tables, "window.title", "http://evil.example/"), Access::Refused);
}

TEST(AccessCheck, RefusalTextNamesTheCommandAsCalled) {
  EXPECT_EQ(refusal_text("shell.open"), "Command shell.open not allowed by ACL");
  EXPECT_EQ(refusal_text("window.close "), "Command window.close  not allowed by ACL");
}

TEST(AccessCheck, ProgramRefusalTextNamesTheCommandAndThePagesOriginOnly) {
  struct Case {
    const char* command;
    const char* url;
    const char* text;
  };
  const Case cases[] = {
      {"resolve_stream", "http://127.0.0.1:3000/page/index.html", "Command resolve_stream not allowed from http://127.0.0.1:3000"},
      {"play_vod", "https://Pay.Example.COM:443/checkout?token=secret#x",
       "Command play_vod not allowed from https://pay.example.com"},
      {"get_app_info", "https://user:pass@evil.example:8443/a", "Command get_app_info not allowed from https://evil.example:8443"},
      {"Get_App_Info ", "about:blank", "Command Get_App_Info  not allowed from null"},
      {"stop_player", "", "Command stop_player not allowed from null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(program_refusal_text(c.command, c.url), c.text);
  }
}
