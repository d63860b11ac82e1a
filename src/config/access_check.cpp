/*
 * Decides whether one page call may run and builds the refusal texts. check_access sends commands
 * that are not shell command keys to the program's own grants. Shell commands go through the
 * denied table, then the allowed table. A grant matches when its page context fits the page and a
 * window or web view pattern fits the caller's labels. channel_pages gathers every page context
 * any grant names, so a backend can offer the channel to those pages.
 */
#include "config/access_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/command_keys.h"

namespace orvanta::config {
namespace {

bool page_matches(const PageContext& context, const CallSite& call) {
  // A local grant matches only pages the shell served itself, whatever their address.
  if (std::holds_alternative<LocalPage>(context)) return call.local_page;
  return std::get<RemotePage>(context).pattern.matches(call.page_url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const GlobPattern& pattern) { return pattern.matches(label); });
}

bool grant_matches(const AccessGrant& grant, const CallSite& call) {
  // Either label is enough. An empty pattern list matches nothing, so a grant with no web view
  // patterns depends on the window label alone.
  return page_matches(grant.page_context, call) &&
         (any_matches(grant.webview_patterns, call.webview_label) || any_matches(grant.window_patterns, call.window_label));
}

bool any_grant_matches(const std::vector<AccessGrant>& grants, const CallSite& call) {
  return std::ranges::any_of(grants, [&](const AccessGrant& grant) { return grant_matches(grant, call); });
}

}  // namespace

Access check_access(const AccessTables& tables, const CallSite& call) {
  if (!is_shell_command_key(call.command)) {
    // When the program's commands are not checked, any page may call them.
    if (!tables.own_commands_checked || any_grant_matches(tables.own_command_grants, call)) return Access::ProgramCommand;
    return Access::ProgramCommandRefused;
  }
  const std::string key(call.command);
  // A denial wins over any grant for the same key.
  if (tables.denied_commands.contains(key)) return Access::Refused;
  const auto found = tables.allowed_commands.find(key);
  // A key with no entry is refused; nothing is allowed by default.
  if (found == tables.allowed_commands.end()) return Access::Refused;
  return any_grant_matches(found->second, call) ? Access::Allowed : Access::Refused;
}

ChannelPages channel_pages(const AccessTables& tables) {
  ChannelPages pages;
  // When the program's commands are unchecked, every page may reach the channel.
  pages.every_page = !tables.own_commands_checked;
  auto add = [&](const AccessGrant& grant) {
    if (std::holds_alternative<LocalPage>(grant.page_context)) {
      pages.local_pages = true;
      return;
    }
    const UrlPattern& pattern = std::get<RemotePage>(grant.page_context).pattern;
    // Each remote pattern is kept once, compared by its text, in first-seen order. The map's
    // ascending key order decides which grant is seen first.
    if (std::ranges::none_of(pages.remote, [&](const UrlPattern& known) { return known.text() == pattern.text(); })) {
      pages.remote.push_back(pattern);
    }
  };
  for (const auto& [key, grants] : tables.allowed_commands) std::ranges::for_each(grants, add);
  std::ranges::for_each(tables.own_command_grants, add);
  return pages;
}

std::string refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string program_refusal_text(std::string_view command, std::string_view page_url) {
  return fmt::format("Command {} not allowed from {}", command, page_origin(page_url));
}

}  // namespace orvanta::config
