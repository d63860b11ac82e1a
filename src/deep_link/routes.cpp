/*
 * Finds link texts in process arguments or in the plug-in's JSON event payloads and hands each one
 * to handle_deep_link. Start-up arguments are checked for UTF-8 before the shared argument search
 * runs. An event payload is parsed without exceptions and is dropped whole unless every item is a
 * string. listen_for_link_events registers on_deep_link_event behind a weak handle.
 */
#include "deep_link/routes.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "deep_link/deep_link.h"
#include "text/utf8.h"

namespace orvanta::deep_link {

std::optional<std::string> first_link_argument(const std::vector<std::string>& args) {
  // Only the first match is used; a second link argument is ignored.
  auto found = std::ranges::find_if(args, [](const std::string& arg) { return arg.starts_with(LINK_PREFIX); });
  if (found == args.end()) return std::nullopt;
  return *found;
}

void hand_over_startup_link(platform::AppHandle app) {
  const auto& args = app->process_args();
  // One invalid argument drops them all, so no link is handed over at all.
  if (!std::ranges::all_of(args, [](const std::string& arg) { return text::is_valid_utf8(arg); })) return;
  hand_over_first_link(std::move(app), args);
}

void hand_over_first_link(platform::AppHandle app, const std::vector<std::string>& args) {
  if (auto link = first_link_argument(args)) handle_deep_link(std::move(app), *link);
}

void on_deep_link_event(platform::AppHandle app, const std::string& payload) {
  // With false as the third argument, malformed text gives a discarded value instead of throwing;
  // is_array is then false and the payload is ignored.
  const auto links = nlohmann::json::parse(payload, nullptr, false);
  // Every item is checked before any is handled, so ["a", 1] hands over nothing.
  if (!links.is_array() || !std::ranges::all_of(links, [](const nlohmann::json& item) { return item.is_string(); })) {
    return;
  }
  for (const auto& link : links) handle_deep_link(app, link.get_ref<const std::string&>());
}

void listen_for_link_events(platform::AppHandle app) {
  // A weak handle: the shell keeps its listeners, and so would keep itself.
  std::weak_ptr<platform::App> weak = app;
  app->listen(NEW_URL_EVENT, [weak](const std::string& payload) {
    // Once the shell is gone, events are dropped.
    if (auto app = weak.lock()) on_deep_link_event(std::move(app), payload);
  });
}

}  // namespace orvanta::deep_link
