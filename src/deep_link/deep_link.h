#pragma once
// Links of the program's URL scheme: "orvanta://play?id=ID&title=TITLE&type=KIND"
// starts a title or a live channel, "orvanta://player?action=exit-fullscreen-to-preview"
// moves a fullscreen player back to the page's preview.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "platform/window_shell.h"

namespace orvanta::deep_link {

inline constexpr const char* LOG_TARGET = "orvanta_desktop::deep_link";

struct Play {
  std::string id;
  std::string title;
  bool is_channel = false;
  bool operator==(const Play&) const = default;
};

struct ExitFullscreenToPreview {
  bool operator==(const ExitFullscreenToPreview&) const = default;
};

using DeepLinkAction = std::variant<Play, ExitFullscreenToPreview>;

// The action of a link, or nothing for a link that is not one of ours.
std::optional<DeepLinkAction> parse_deep_link(std::string_view link);

// Starts the link's action as a task of its own and returns at once; a
// link that is not one of ours is logged and dropped.
void handle_deep_link(platform::AppHandle app, std::string_view link);

// Brings the main window forward and runs the play or exit-to-preview body.
asio::awaitable<void> run_deep_link_action(platform::AppHandle app, DeepLinkAction action);

}  // namespace orvanta::deep_link
