#pragma once
// The three ways links reach the running program: its own start-up
// arguments, a second start's arguments, and the URL-scheme plug-in's link
// events. Each hands link texts to handle_deep_link.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_shell.h"

namespace orvanta::deep_link {

// What the argument routes look for, byte for byte and case-sensitive.
inline constexpr std::string_view LINK_PREFIX = "orvanta://";
// The plug-in's event; its payload is a JSON array of link texts.
inline constexpr const char* NEW_URL_EVENT = "deep-link://new-url";

// The first item (the program path included) that starts with LINK_PREFIX.
std::optional<std::string> first_link_argument(const std::vector<std::string>& args);

// The program's own arguments: the first link among them, unless an
// argument is not UTF-8 text.
void hand_over_startup_link(platform::AppHandle app);

// A second start's arguments: the first link among them.
void hand_over_first_link(platform::AppHandle app, const std::vector<std::string>& args);

// One link event: every text of the array, in order; any other payload is
// ignored without a word.
void on_deep_link_event(platform::AppHandle app, const std::string& payload);

// Listens for link events for the rest of the process.
void listen_for_link_events(platform::AppHandle app);

}  // namespace orvanta::deep_link
