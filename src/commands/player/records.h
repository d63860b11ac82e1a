#pragma once
// What the player commands share: the page's player rectangle and its
// scaling, the last failure text and the readers of mpv's log. The records
// the state's slot holds are in state.h.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "result.h"
#include "state.h"

namespace orvanta::commands::player {

// The page's player rectangle in its own (logical) units.
struct ViewportInput {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ViewportInput&) const = default;
};

inline constexpr std::array<std::string_view, 9> STREAM_ERROR_PATTERNS = {
    "http error",         "failed to open http",   "server returned 4",
    "server returned 5",  "connection refused",    "connection timed out",
    "name or service not known", "tls handshake", "no route to host",
};

// The reader behind the `viewport` arguments.
Result<ViewportInput> deserialize_viewport_input(const nlohmann::json& value);

// Each value times the scale, rounded half away from zero, clamped to
// 0..2147483647 (NaN gives 0).
state::ViewportRect scale_viewport(const ViewportInput& input, double scale_factor);

// Replaces the last failure text.
asio::awaitable<void> set_last_error(const state::AppState& state, std::string text);

// A whole file as UTF-8 text, or the system's description of the failure.
Result<std::string> read_utf8_text(const std::filesystem::path& path);

// The last `line_count` lines of a log, joined with " | "; empty when the
// file cannot be read or is not UTF-8.
std::string read_log_tail(const std::string& path, unsigned line_count);

// Whether a line of the log tells of an unreachable stream.
bool is_stream_error(const std::string& path);

}  // namespace orvanta::commands::player
