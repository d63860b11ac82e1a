#pragma once
// Stream resolution: a title's or a live channel's playable address from the
// service API, asked with the web view's cookies, and the two resolve
// commands that hand the outcome to the page.

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/command_outcome.h"
#include "commands/stream_records.h"
#include "platform/window_shell.h"

namespace orvanta::commands::stream {

using StreamResult = std::expected<ResolvedStream, StreamError>;

asio::awaitable<StreamResult> resolve_stream_internal(platform::WindowPtr window, std::string vod_id,
                                                      std::optional<std::string> stream_type,
                                                      std::optional<std::string> stream_ext,
                                                      std::optional<std::string> series_id);

asio::awaitable<StreamResult> resolve_channel_stream_internal(platform::WindowPtr window, std::string stream_id);

// The page's answer: the ResolvedStream with keys url, mode, ext in this
// order, or the StreamError as an object with sorted keys.
CommandOutcome stream_outcome(const StreamResult& result);

asio::awaitable<CommandOutcome> resolve_stream_command(platform::WindowPtr window, std::string vod_id,
                                                       std::optional<std::string> stream_type,
                                                       std::optional<std::string> stream_ext,
                                                       std::optional<std::string> series_id);

asio::awaitable<CommandOutcome> resolve_channel_stream_command(platform::WindowPtr window, std::string stream_id);

}  // namespace orvanta::commands::stream
