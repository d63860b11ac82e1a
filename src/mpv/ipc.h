#pragma once
// Player actions over mpv's JSON IPC: one connection, one request line and
// one read per request.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "result.h"

namespace orvanta::mpv {

inline constexpr std::array<int, 7> PIPE_CONNECT_DELAYS_MS = {50, 100, 200, 300, 500, 800, 1200};
inline constexpr std::chrono::milliseconds IPC_RESPONSE_TIMEOUT{3000};
// A player that hangs stops reading; callers may hold the player's slot
// across the request, so the write is bounded like the read.
inline constexpr std::chrono::milliseconds IPC_WRITE_TIMEOUT{3000};
inline constexpr std::size_t IPC_READ_BUFFER_SIZE = 32768;

// The request object {"command":[...]} of a named action.
Result<nlohmann::json> build_command(std::string_view action, const std::optional<std::string>& value);

// The reply in the bytes of one read: the last non-blank line, parsed;
// {"status":"ok"} when the read gave no bytes.
Result<nlohmann::json> parse_reply(std::string_view bytes);

asio::awaitable<Result<nlohmann::json>> send_command(std::string pipe_name, std::string action,
                                                     std::optional<std::string> value = std::nullopt);

}  // namespace orvanta::mpv
