#pragma once
// The latest play or stop request wins. Each play takes a ticket when it
// arrives and claims the player when its start begins; a stop claims it at
// once. A start that a newer claim has overtaken gives way at its next step:
// it ends its own mpv, changes no window and answers with why.

#include <cstdint>
#include <optional>
#include <string>

#include "state.h"

namespace orvanta::commands::player {

inline constexpr const char* PLAYBACK_REPLACED = "playback was replaced by a newer request";
inline constexpr const char* PLAYBACK_STOPPED = "playback was stopped";

struct PlayTicket {
  std::uint64_t number = 0;
};

// A play request's place in line, taken as it arrives.
PlayTicket take_play_ticket(state::PlayerRequests& requests);

// The start of `ticket` claims the player: older starts give way from now.
// A newer claim already there stays.
void claim_player(state::PlayerRequests& requests, PlayTicket ticket);

// A stop claims the player: every start begun before it gives way.
void claim_stop(state::PlayerRequests& requests);

// Why the start of `ticket` must give way, when a newer play or a stop has
// claimed the player since.
std::optional<std::string> overtaken(const state::PlayerRequests& requests, PlayTicket ticket);

}  // namespace orvanta::commands::player
