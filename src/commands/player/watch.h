#pragma once
// The watch tasks: each follows one ready player until it ends, then stores
// the failure text, empties the slot and, for a player inside the main
// window, lets go of the window, putting it back when no start holds it.
// They never stop a player themselves.

#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/player/window_hold.h"
#include "platform/child_process.h"
#include "platform/window_shell.h"
#include "state.h"

namespace orvanta::commands::player {

inline constexpr std::chrono::milliseconds EMBEDDED_WATCH_INTERVAL{200};
inline constexpr std::chrono::milliseconds STANDALONE_WATCH_INTERVAL{250};
inline constexpr unsigned WATCH_LOG_TAIL_LINES = 12;

// The page event for a fullscreen preview whose player ended.
std::string restore_preview_script(std::string_view content_id, std::string_view title);

// "mpv cerrado: {}; log: {}", or without the log part for an empty tail.
std::string player_closed_text(const platform::ExitStatus& status, std::string_view tail);

// What the embedded watch task keeps from its start.
struct EmbeddedWatch {
  std::string pipe_name;
  platform::AppHandle app;
  platform::WindowPtr window;
  platform::NativeWindow webview_hwnd = 0;
  platform::NativeWindow parent_hwnd = 0;
  platform::NativeWindow mpv_hwnd = 0;
  state::SavedWindowState saved;  // the window as the user had it
};

// Holds the main window for its player from the start's end on.
asio::awaitable<void> watch_embedded_player(std::shared_ptr<state::ProcessSlot> process,
                                            std::shared_ptr<state::LastErrorSlot> last_error, EmbeddedWatch watch,
                                            WindowHold hold);

asio::awaitable<void> watch_standalone_player(std::shared_ptr<state::ProcessSlot> process,
                                              std::shared_ptr<state::LastErrorSlot> last_error,
                                              std::string pipe_name);

}  // namespace orvanta::commands::player
