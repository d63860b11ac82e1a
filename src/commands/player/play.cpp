/*
 * The three play commands share one path: take a ticket on arrival, clear the last error, resolve
 * the identifier to a stream, then hand the result to play_resolved. play_resolved turns a failed
 * resolution into the command's error and the last error. Otherwise it logs the address and calls
 * start_player with the ticket, so claims follow the order in which requests arrived, not the
 * order in which their resolutions finished. The commands differ only in resolver, log format,
 * viewport and fullscreen flag.
 */
#include "commands/player/play.h"

#include <fmt/format.h>

#include "commands/player/log_targets.h"
#include "commands/player/start.h"
#include "commands/stream.h"
#include "log.h"

namespace orvanta::commands::player {
namespace {

// Empties the last error under its lock, so a failure from an earlier play is not reported for
// this one.
asio::awaitable<void> clear_last_error(const state::AppState& state) {
  auto error = co_await state.last_error->lock();
  error->reset();
}

// The failure text of a resolution, also kept as the last error; the
// running player, if any, goes on.
asio::awaitable<std::string> resolution_failure(const state::AppState& state, const stream::StreamError& error) {
  // For example, a title "Not found" and message "no stream" give "Not found: no stream".
  std::string text = fmt::format("{}: {}", error.title, error.message);
  co_await set_last_error(state, text);
  co_return text;
}

// What the three commands share once the stream is resolved or has failed.
// Built as a named value before it is handed to an awaited call: GCC 12
// frees a braced temporary there twice.
struct PlayRequest {
  PlayTicket ticket;          // the play's place in line, from its arrival
  // Formatted at run time with url, mode and ext in that order, so it may use at most three
  // placeholders.
  const char* resolved_line;  // the success line's format
  std::string content_id;
  // Empty for the full-window commands; only play_channel_inner passes one.
  std::optional<ViewportInput> viewport;
  bool fullscreen = false;
};

asio::awaitable<Result<void>> play_resolved(platform::AppHandle app, platform::WindowPtr window,
                                            state::AppState state, stream::StreamResult resolved,
                                            std::string title, PlayRequest request) {
  // A failed resolution returns before start_player, so it makes no claim and the running player
  // is left alone.
  if (!resolved) {
    std::string text = co_await resolution_failure(state, resolved.error());
    co_return fail(std::move(text));
  }
  log::logger(PLAYER_LOG_TARGET)
      ->info(fmt::runtime(request.resolved_line), resolved->url, resolved->mode, resolved->ext);
  co_return co_await start_player(std::move(app), std::move(window), std::move(state), std::move(*resolved),
                                  std::move(request.content_id), std::move(title), request.viewport,
                                  request.fullscreen, request.ticket);
}

}  // namespace

asio::awaitable<Result<void>> play_vod_inner(platform::AppHandle app, platform::WindowPtr window,
                                             state::AppState state, std::string vod_id, std::string title,
                                             std::optional<std::string> stream_type,
                                             std::optional<std::string> stream_ext,
                                             std::optional<std::string> series_id) {
  log::logger(PLAYER_LOG_TARGET)->info("Resolving stream for VOD {}", vod_id);
  // The ticket is taken before the awaited resolution, so a later request that resolves faster
  // still counts as newer.
  const PlayTicket ticket = take_play_ticket(*state.requests);
  co_await clear_last_error(state);
  auto resolved = co_await stream::resolve_stream_internal(window, vod_id, std::move(stream_type),
                                                           std::move(stream_ext), std::move(series_id));
  // vod_id doubles as the content_id that the player records.
  PlayRequest request{ticket, "Resolved: {} (mode={}, ext={})", vod_id, std::nullopt, false};
  co_return co_await play_resolved(std::move(app), std::move(window), std::move(state), std::move(resolved),
                                   std::move(title), std::move(request));
}

asio::awaitable<Result<void>> play_channel_inner(platform::AppHandle app, platform::WindowPtr window,
                                                 state::AppState state, std::string stream_id, std::string title,
                                                 std::optional<ViewportInput> viewport) {
  log::logger(PLAYER_LOG_TARGET)->info("Resolving stream for TV channel {}", stream_id);
  const PlayTicket ticket = take_play_ticket(*state.requests);
  co_await clear_last_error(state);
  auto resolved = co_await stream::resolve_channel_stream_internal(window, stream_id);
  // The viewport goes on in the page's units; start_player scales it by the window's factor.
  PlayRequest request{ticket, "Resolved channel: {} (mode={}, ext={})", stream_id, viewport, false};
  co_return co_await play_resolved(std::move(app), std::move(window), std::move(state), std::move(resolved),
                                   std::move(title), std::move(request));
}

asio::awaitable<Result<void>> play_channel_fullscreen(platform::AppHandle app, platform::WindowPtr window,
                                                      state::AppState state, std::string stream_id,
                                                      std::string title) {
  log::logger(PLAYER_LOG_TARGET)->info("Resolving stream for fullscreen TV channel {}", stream_id);
  const PlayTicket ticket = take_play_ticket(*state.requests);
  co_await clear_last_error(state);
  auto resolved = co_await stream::resolve_channel_stream_internal(window, stream_id);
  // No viewport and fullscreen set: the only command that asks start_player to make the window
  // fullscreen.
  PlayRequest request{ticket, "Resolved fullscreen channel: {} (mode={}, ext={})", stream_id, std::nullopt, true};
  co_return co_await play_resolved(std::move(app), std::move(window), std::move(state), std::move(resolved),
                                   std::move(title), std::move(request));
}

}  // namespace orvanta::commands::player
