#pragma once
// Which of the shell's core and plug-in commands the main window's pages may
// call, and from which pages.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/url_pattern.h"
#include "result.h"

namespace orvanta::config {

// A page served by the shell from the built-in assets.
struct LocalPage {};

// A page whose current address matches the pattern.
struct RemotePage {
  UrlPattern pattern;
};

using PageContext = std::variant<LocalPage, RemotePage>;

// One way in which a command may be called.
struct AccessGrant {
  PageContext page_context;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
};

// Command key to its grants; keys in ascending byte order.
using CommandGrants = std::map<std::string, std::vector<AccessGrant>>;

struct AccessTables {
  CommandGrants allowed_commands;
  CommandGrants denied_commands;
  std::map<std::uint64_t, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;  // plug-in to scope data
  // The program's own commands play the player and resolve streams with the
  // service's cookies: only the pages that "main-remote" covers may call them.
  bool own_commands_checked = true;
  std::vector<AccessGrant> own_command_grants;
};

// The local development server, granted in development builds only.
inline constexpr std::string_view LOCAL_DEV_ORIGIN_PATTERN = "http://localhost:3000/*";

// Resolves the two access rules of window "main" ("main-local", then
// "main-remote") for a build variant. Fails only when a pattern does not
// parse, which is a defect of the build.
Result<AccessTables> build_access_tables(std::string_view service_domain, bool dev_build);

}  // namespace orvanta::config
