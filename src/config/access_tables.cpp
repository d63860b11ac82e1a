/*
 * Builds the access tables of window "main" from two fixed rules. Each rule lists page kinds and
 * command sets. build_access_tables gives every command key of every set one grant per page kind
 * the build covers. It adds the same grants to the program's own list when the rule says so.
 * page_context turns a page kind into a local context or a parsed URL pattern, and drops the
 * development origin outside development builds.
 */
#include "config/access_tables.h"

#include <span>

#include "config/command_keys.h"

namespace orvanta::config {
namespace {

enum class Pages { Local, DevOrigin, ServiceOrigin, ServiceSubdomains };

struct AccessRule {
  std::string_view name;
  std::string_view window;
  // The grants of each key follow the order of this array.
  std::span<const Pages> pages;                           // in the order the grants are appended
  std::span<const std::span<const std::string_view>> grants;  // command sets
  bool own_commands = false;                              // grants the program's own commands too
};

constexpr std::string_view SHELL_OPEN_SPAWN_KILL[] = {SHELL_OPEN, SHELL_SPAWN, SHELL_KILL};
constexpr std::string_view SHELL_SPAWN_KILL[] = {SHELL_SPAWN, SHELL_KILL};

constexpr Pages MAIN_LOCAL_PAGES[] = {Pages::Local};
// Only local pages get SHELL_OPEN; the remote rule grants spawn and kill alone.
constexpr std::span<const std::string_view> MAIN_LOCAL_GRANTS[] = {
    CORE_DEFAULT_SET, DEEP_LINK_DEFAULT_SET, SHELL_OPEN_SPAWN_KILL};

constexpr Pages MAIN_REMOTE_PAGES[] = {Pages::Local, Pages::DevOrigin, Pages::ServiceOrigin, Pages::ServiceSubdomains};
constexpr std::span<const std::string_view> MAIN_REMOTE_GRANTS[] = {
    CORE_DEFAULT_SET, DEEP_LINK_DEFAULT_SET, SHELL_SPAWN_KILL};

// Rules are applied in this order, so a key in both rules gets the local rule's grant first.
constexpr AccessRule RULES[] = {
    {"main-local", "main", MAIN_LOCAL_PAGES, MAIN_LOCAL_GRANTS},
    {"main-remote", "main", MAIN_REMOTE_PAGES, MAIN_REMOTE_GRANTS, true},
};

// The page context of one grant; nothing for a page kind the variant lacks.
Result<std::optional<PageContext>> page_context(Pages pages, std::string_view domain, bool dev_build) {
  std::string pattern;
  switch (pages) {
    case Pages::Local:
      return PageContext{LocalPage{}};
    case Pages::DevOrigin:
      // An empty optional tells the caller to skip this page kind; it is not an error.
      if (!dev_build) return std::optional<PageContext>();
      pattern = LOCAL_DEV_ORIGIN_PATTERN;
      break;
    case Pages::ServiceOrigin:
      pattern = "https://" + std::string(domain) + "/*";
      break;
    case Pages::ServiceSubdomains:
      pattern = "https://*." + std::string(domain) + "/*";
      break;
  }
  auto parsed = UrlPattern::parse(pattern);
  if (!parsed) return fail(parsed.error());
  return PageContext{RemotePage{std::move(*parsed)}};
}

// Appends one grant of `rule` for each page context it covers, in its order.
Result<void> append_grants(std::vector<AccessGrant>& grants, const AccessRule& rule, std::string_view domain,
                           bool dev_build) {
  for (const Pages pages : rule.pages) {
    auto context = page_context(pages, domain, dev_build);
    if (!context) return fail(context.error());
    // A skipped page kind adds no grant.
    if (!*context) continue;
    auto window = GlobPattern::parse(rule.window);
    if (!window) return fail(window.error());
    // Each grant allows only windows whose label matches the rule's window pattern; the web view
    // list stays empty.
    grants.push_back({.page_context = std::move(**context),
                      .window_patterns = {std::move(*window)},
                      .webview_patterns = {},
                      .scope_ref = std::nullopt});
  }
  return {};
}

}  // namespace

Result<AccessTables> build_access_tables(std::string_view service_domain, bool dev_build) {
  AccessTables tables;
  for (const auto& rule : RULES) {
    for (const auto& set : rule.grants) {
      for (const auto key : set) {
        // operator[] creates the key's list on first use, so a key in several sets or rules
        // gathers all their grants. In a release build, a key in both main rules gets 1 local
        // grant plus 3 from main-remote (local, service origin, subdomains). A development build
        // adds the localhost grant, for 5.
        auto appended = append_grants(tables.allowed_commands[std::string(key)], rule, service_domain, dev_build);
        if (!appended) return fail(appended.error());
      }
    }
    // Only main-remote sets own_commands, so the program's commands get its 3 grants, or 4 in a
    // development build.
    if (rule.own_commands) {
      auto appended = append_grants(tables.own_command_grants, rule, service_domain, dev_build);
      if (!appended) return fail(appended.error());
    }
  }
  return tables;
}

}  // namespace orvanta::config
