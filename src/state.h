#pragma once
// The one piece of shared state: the running player's slot and the last
// player failure. Lock order: `process`, then `last_error`.

#include <memory>
#include <optional>
#include <string>

#include "commands/player/records.h"
#include "runtime/async_mutex.h"

namespace orvanta::state {

using ProcessSlot = runtime::AsyncMutex<std::optional<commands::player::MpvProcess>>;
using LastErrorSlot = runtime::AsyncMutex<std::optional<std::string>>;

struct AppState {
  std::shared_ptr<ProcessSlot> process = std::make_shared<ProcessSlot>();
  std::shared_ptr<LastErrorSlot> last_error = std::make_shared<LastErrorSlot>();
};

}  // namespace orvanta::state
