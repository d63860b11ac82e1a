#pragma once
// The one piece of shared state: the running player's slot, the players
// that starts have spawned and not yet recorded, the last player failure,
// the main window as the user had it and the order of play and stop
// requests, with the records the slot holds. Lock
// order: `process`, then `unrecorded` or `last_error` (never those two
// together); `window` last.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/native_windows.h"
#include "platform/window_shell.h"
#include "runtime/async_mutex.h"

namespace orvanta::state {

// The page's player rectangle in physical pixels, never negative.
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
// `process` lock. Dropping it does not end the process, but lets go of the
// window it plays in: drop it once the process has ended.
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
  platform::PlayerParent player_parent{};  // its --wid, when embedded
};

using ProcessSlot = runtime::AsyncMutex<std::optional<MpvProcess>>;
using LastErrorSlot = runtime::AsyncMutex<std::optional<std::string>>;

// The mpv processes that starts have spawned and not yet stored in the
// slot, by pipe name, so that the exit stop can end them too. Once it has
// taken them the list is closed and no start spawns another. The mutex is
// held only for a lookup, a spawn or a take, never across an await.
struct UnrecordedPlayers {
  std::mutex mutex;
  std::map<std::string, platform::ChildProcess> children;
  bool closed = false;

  std::vector<platform::ChildProcess> take_all_and_close() {
    std::lock_guard lock(mutex);
    closed = true;
    std::vector<platform::ChildProcess> taken;
    for (auto& [pipe_name, child] : children) taken.push_back(std::move(child));
    children.clear();
    return taken;
  }
};

// The main window as the user had it, kept while starts and embedded players
// hold the window (commands/player/window_hold.h). The lock is each holder's
// turn to change the window or put it back (the fullscreen commands take it
// under `process`); nothing is awaited under it.
struct WindowHolds {
  std::atomic<int> holders{0};
  std::atomic<bool> changed{false};  // made fullscreen while held
  runtime::AsyncMutex<std::optional<SavedWindowState>> users_window;
};

// The play and stop requests in the order they came (commands/player/requests.h):
// tickets handed out, and the newest claim on the player.
struct PlayerRequests {
  std::atomic<std::uint64_t> issued{0};
  std::atomic<std::uint64_t> latest{0};
};

struct AppState {
  std::shared_ptr<ProcessSlot> process = std::make_shared<ProcessSlot>();
  std::shared_ptr<UnrecordedPlayers> unrecorded = std::make_shared<UnrecordedPlayers>();
  std::shared_ptr<LastErrorSlot> last_error = std::make_shared<LastErrorSlot>();
  std::shared_ptr<WindowHolds> window = std::make_shared<WindowHolds>();
  std::shared_ptr<PlayerRequests> requests = std::make_shared<PlayerRequests>();
};

}  // namespace orvanta::state
