#pragma once
// Test failures show a player status as its JSON.

#include <ostream>

#include "commands/player/control.h"

namespace orvanta::commands::player {
inline void PrintTo(const PlayerStatus& status, std::ostream* out) { *out << player_status_json(status); }
}  // namespace orvanta::commands::player
