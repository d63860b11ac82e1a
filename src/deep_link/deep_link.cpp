/*
 * Turns a link of the program's scheme into an action and runs it against the main window.
 * parse_deep_link reads the link with read_link, checks the scheme, and picks an action builder
 * from HOSTS by host; each builder reads only the query pairs. handle_deep_link spawns
 * run_deep_link_action as its own task, which brings the main window forward and hands the action
 * to run_body, where the player commands do the work.
 */
#include "deep_link/deep_link.h"

#include <algorithm>
#include <initializer_list>

#include "commands/player/fullscreen.h"
#include "commands/player/play.h"
#include "config/app_context.h"
#include "deep_link/link_reader.h"
#include "log.h"
#include "platform/text.h"
#include "state.h"

namespace orvanta::deep_link {
namespace {

constexpr std::string_view EXIT_TO_PREVIEW = "exit-fullscreen-to-preview";
constexpr std::string_view CHANNEL_KINDS[] = {"channel", "live", "tv"};

// The value of the first pair whose key is one of `keys`.
const std::string* first_value(const QueryPairs& pairs, std::initializer_list<std::string_view> keys) {
  // The first pair in query order wins, whichever listed key it has: "streamType=live&type=vod"
  // gives "live".
  for (const auto& [key, value] : pairs)
    if (std::ranges::find(keys, key) != keys.end()) return &value;
  return nullptr;
}

bool is_channel_kind(const std::string& kind) {
  // Lowercased first, so "LIVE" and "Tv" also count as channels.
  return std::ranges::find(CHANNEL_KINDS, platform::unicode_lowercase(kind)) != std::end(CHANNEL_KINDS);
}

std::optional<DeepLinkAction> play_action(const QueryPairs& query) {
  const std::string* id = first_value(query, {"id"});
  // Without an id there is no action; an empty "id=" still gives one.
  if (id == nullptr) return std::nullopt;
  const std::string* title = first_value(query, {"title"});
  const std::string* kind = first_value(query, {"type", "streamType"});
  // A missing title becomes empty and a missing or unknown kind plays the id as a title, not a
  // channel.
  return Play{.id = *id, .title = title ? *title : std::string(), .is_channel = kind && is_channel_kind(*kind)};
}

std::optional<DeepLinkAction> player_action(const QueryPairs& query) {
  const std::string* action = first_value(query, {"action"});
  // The action value must match exactly, case included.
  if (action == nullptr || *action != EXIT_TO_PREVIEW) return std::nullopt;
  return ExitFullscreenToPreview{};
}

struct LinkHost {
  std::string_view host;
  std::optional<DeepLinkAction> (*action)(const QueryPairs&);
};

// Hosts compare exactly against read_link's host, which is not lowercased, so "PLAY" matches no
// entry.
constexpr LinkHost HOSTS[] = {
    {"play", play_action},
    {"player", player_action},
};

asio::awaitable<Result<void>> run_body(platform::AppHandle app, platform::WindowPtr window, state::AppState state,
                                       DeepLinkAction action) {
  namespace player = commands::player;
  if (auto* play = std::get_if<Play>(&action)) {
    // Moved out of the action, which this coroutine frame owns by value.
    std::string id = std::move(play->id);
    std::string title = std::move(play->title);
    if (play->is_channel) {
      Result<void> played = co_await player::play_channel_inner(std::move(app), std::move(window), std::move(state),
                                                                std::move(id), std::move(title), std::nullopt);
      co_return played;
    }
    Result<void> played = co_await player::play_vod_inner(std::move(app), std::move(window), std::move(state),
                                                          std::move(id), std::move(title), std::nullopt,
                                                          std::nullopt, std::nullopt);
    co_return played;
  }
  // The variant has only two alternatives, so anything that is not Play is the exit-to-preview
  // action.
  Result<void> exited =
      co_await player::exit_player_fullscreen_to_preview_inner(std::move(app), std::move(window), std::move(state));
  co_return exited;
}

}  // namespace

std::optional<DeepLinkAction> parse_deep_link(std::string_view link) {
  auto parts = read_link(link);
  if (!parts || parts->scheme != config::URL_SCHEME) return std::nullopt;
  for (const auto& entry : HOSTS)
    if (entry.host == parts->host) return entry.action(parts->query);
  return std::nullopt;
}

void handle_deep_link(platform::AppHandle app, std::string_view link) {
  auto action = parse_deep_link(link);
  if (!action) {
    log::logger(LOG_TARGET)->warn("Invalid protocol URL: {}", link);
    return;
  }
  app->spawn_task(run_deep_link_action(app, std::move(*action)));
}

asio::awaitable<void> run_deep_link_action(platform::AppHandle app, DeepLinkAction action) {
  auto window = app->window_by_label("main");
  // With no main window the action is dropped without a log entry.
  if (!window) co_return;
  (void)window->set_focus();
  (void)window->unminimize();
  state::AppState state = app->state<state::AppState>();
  // Exceptions are caught and logged so the spawned task never ends by throwing.
  try {
    Result<void> outcome = co_await run_body(app, window, std::move(state), std::move(action));
    if (!outcome) log::logger(LOG_TARGET)->error("Deep link play failed: {}", outcome.error());
  } catch (const std::exception& error) {
    log::logger(LOG_TARGET)->error("link action ended by an exception: {}", error.what());
  }
}

}  // namespace orvanta::deep_link
