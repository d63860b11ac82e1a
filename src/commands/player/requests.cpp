#include "commands/player/requests.h"

namespace orvanta::commands::player {
namespace {

// A claim as one number that grows with the request's ticket: twice the
// ticket, plus one for a stop.
std::uint64_t claim_of(std::uint64_t ticket, bool stop) { return ticket * 2 + (stop ? 1 : 0); }

void claim(state::PlayerRequests& requests, std::uint64_t claim) {
  std::uint64_t latest = requests.latest.load();
  while (latest < claim && !requests.latest.compare_exchange_weak(latest, claim)) {
  }
}

}  // namespace

PlayTicket take_play_ticket(state::PlayerRequests& requests) { return PlayTicket{++requests.issued}; }

void claim_player(state::PlayerRequests& requests, PlayTicket ticket) {
  claim(requests, claim_of(ticket.number, false));
}

void claim_stop(state::PlayerRequests& requests) { claim(requests, claim_of(++requests.issued, true)); }

std::optional<std::string> overtaken(const state::PlayerRequests& requests, PlayTicket ticket) {
  const std::uint64_t latest = requests.latest.load();
  if (latest <= claim_of(ticket.number, false)) return std::nullopt;
  return (latest % 2 == 1) ? PLAYBACK_STOPPED : PLAYBACK_REPLACED;
}

}  // namespace orvanta::commands::player
