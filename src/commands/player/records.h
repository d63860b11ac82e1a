#pragma once
// What the player commands share: the running player's record, the main
// window's saved state, the page's player rectangle, the last failure text
// and the readers of mpv's log.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/window_shell.h"
#include "result.h"

namespace orvanta::state {
struct AppState;
}

namespace orvanta::commands::player {

inline constexpr const char* PLAYER_LOG_TARGET = "orvanta_desktop::commands::player";

// The page's player rectangle in its own (logical) units.
struct ViewportInput {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ViewportInput&) const = default;
};

// The same rectangle in physical pixels, never negative.
struct ViewportRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ViewportRect&) const = default;
};

// The main window's state before the player changed it; a failed query
// leaves the default.
struct SavedWindowState {
  bool was_fullscreen = false;
  bool was_maximized = false;
  bool was_decorated = true;
  std::optional<platform::PhysicalPosition> position{};
  std::optional<platform::PhysicalSize> size{};
  bool operator==(const SavedWindowState&) const = default;
};

// The record of the running player, read and changed only under the
// `process` lock. Dropping it does not end the process.
struct MpvProcess {
  platform::ChildProcess child;
  std::string pipe_name{};
  std::string content_id{};
  std::string title{};
  std::string log_path{};
  platform::NativeWindow parent_hwnd = 0;
  platform::NativeWindow webview_hwnd = 0;
  platform::NativeWindow mpv_hwnd = 0;  // not 0 exactly when embedded
  std::optional<ViewportRect> viewport{};
  SavedWindowState saved_window{};
  bool is_fullscreen = false;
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
ViewportRect scale_viewport(const ViewportInput& input, double scale_factor);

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
