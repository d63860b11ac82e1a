#pragma once
// The watch tasks: each follows one ready player until it ends, then stores
// the failure text, empties the slot and, for a player inside the main
// window, puts the window back. They never stop a player themselves.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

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

// An embedded player whose watch task may still put the main window back.
// Held by that task for its whole life; the name is forgotten when it is
// dropped, also when the task never got to run.
class PendingRestoration {
 public:
  explicit PendingRestoration(std::string pipe_name);
  PendingRestoration(PendingRestoration&& other) noexcept;
  PendingRestoration& operator=(PendingRestoration&&) = delete;
  ~PendingRestoration();

 private:
  std::string pipe_name_;
};

// The players whose restoration may still be to come.
std::vector<std::string> pending_restorations();

// Waits until the watch tasks of `pipe_names` have ended, so that the main
// window is back in the state their players found it. Bounded by `limit`.
asio::awaitable<void> wait_for_restorations(std::vector<std::string> pipe_names, std::chrono::milliseconds limit);

// What the embedded watch task keeps from its start.
struct EmbeddedWatch {
  std::string pipe_name;
  platform::AppHandle app;
  platform::WindowPtr window;
  platform::NativeWindow webview_hwnd = 0;
  platform::NativeWindow parent_hwnd = 0;
  state::SavedWindowState saved;  // as the start found the window
};

asio::awaitable<void> watch_embedded_player(std::shared_ptr<state::ProcessSlot> process,
                                            std::shared_ptr<state::LastErrorSlot> last_error, EmbeddedWatch watch,
                                            PendingRestoration pending);

asio::awaitable<void> watch_standalone_player(std::shared_ptr<state::ProcessSlot> process,
                                              std::shared_ptr<state::LastErrorSlot> last_error,
                                              std::string pipe_name);

}  // namespace orvanta::commands::player
