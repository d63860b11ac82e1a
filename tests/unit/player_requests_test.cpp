// The latest play or stop wins: which start gives way to which request, and
// what it answers.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/player/requests.h"

namespace orvanta::commands::player {
namespace {

struct Case {
  const char* name;
  // Takes the tickets of plays a and b (a first) and makes the claims.
  std::function<void(state::PlayerRequests&, PlayTicket a, PlayTicket b)> claims;
  std::optional<std::string> a_overtaken;
  std::optional<std::string> b_overtaken;
};

TEST(PlayerRequests, TheLatestPlayOrStopWins) {
  const Case cases[] = {
      {"a alone", [](auto& r, PlayTicket a, PlayTicket) { claim_player(r, a); }, std::nullopt, std::nullopt},
      {"b's start after a's", [](auto& r, PlayTicket a, PlayTicket b) {
         claim_player(r, a);
         claim_player(r, b);
       }, PLAYBACK_REPLACED, std::nullopt},
      // b came later but its stream was resolved first: a, older, gives way.
      {"b's start before a's", [](auto& r, PlayTicket a, PlayTicket b) {
         claim_player(r, b);
         claim_player(r, a);
       }, PLAYBACK_REPLACED, std::nullopt},
      {"a stop after both", [](auto& r, PlayTicket a, PlayTicket b) {
         claim_player(r, a);
         claim_player(r, b);
         claim_stop(r);
       }, PLAYBACK_STOPPED, PLAYBACK_STOPPED},
      // A stop while a's stream is resolved: a's start comes after the stop.
      {"a stop before a's start", [](auto& r, PlayTicket a, PlayTicket) {
         claim_stop(r);
         claim_player(r, a);
       }, PLAYBACK_STOPPED, PLAYBACK_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::PlayerRequests requests;
    const PlayTicket a = take_play_ticket(requests);
    const PlayTicket b = take_play_ticket(requests);
    c.claims(requests, a, b);
    EXPECT_EQ(overtaken(requests, a), c.a_overtaken);
    EXPECT_EQ(overtaken(requests, b), c.b_overtaken);
  }
}

// A play that arrives after a stop is not stopped by it.
TEST(PlayerRequests, APlayAfterAStopPlays) {
  state::PlayerRequests requests;
  const PlayTicket before = take_play_ticket(requests);
  claim_player(requests, before);
  claim_stop(requests);
  const PlayTicket after = take_play_ticket(requests);
  claim_player(requests, after);
  EXPECT_EQ(overtaken(requests, after), std::nullopt);
  EXPECT_EQ(overtaken(requests, before), PLAYBACK_REPLACED);
}

}  // namespace
}  // namespace orvanta::commands::player
