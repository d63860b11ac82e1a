// The client ended by a signal while Debian's real mpv plays, embedded or in
// its own window: no mpv is left behind. A request to end (TERM, INT, HUP)
// closes the main window, so the player is stopped before the client ends;
// a kill that the client cannot answer still takes mpv with it. An mpv that
// outlives the client comes to this process, so a stop that leaves one
// running is seen even though mpv's parent-death signal ends it soon after
// (Windows has no such signal: there the stop alone ends mpv).

#include <signal.h>
#include <sys/wait.h>

#include "e2e/player_harness.h"

using e2e::PlayerSession;
using e2e::wait_until;
using nlohmann::json;
using test_support::describe;
using namespace std::chrono_literals;

namespace {

enum class Mode { Film, Preview, Standalone };

struct Case {
  const char* name;
  int signal;
  Mode mode;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class ClientEndedBySignal : public ::testing::TestWithParam<Case> {};

// The session's mpv playing as the mode has it.
void play(PlayerSession& s, Mode mode) {
  json answer = s.pilot.op(mode == Mode::Preview ? "playPreview" : "playFilm");
  ASSERT_EQ(answer["ok"], true) << answer.dump() << "\n" << s.log();
  switch (mode) {
    case Mode::Film:
      ASSERT_TRUE(wait_until([&] { return s.fills_window(); }, 30s)) << s.describe_state();
      break;
    case Mode::Preview:
      ASSERT_TRUE(wait_until([&] { return s.preview_shown(); }, 30s)) << s.describe_state();
      break;
    case Mode::Standalone: {
      const pid_t mpv = s.mpv_pid();
      ASSERT_NE(mpv, 0);
      ASSERT_TRUE(wait_until([&] { return !s.x.toplevels_of(mpv).empty(); }, 30s)) << "no window of mpv's own";
      break;
    }
  }
  ASSERT_EQ(s.pilot.status()["running"], true);
}

TEST_P(ClientEndedBySignal, LeavesNoMpvRunning) {
  const Case& c = GetParam();
  e2e::StandaloneOnlyMpv standalone;
  PlayerSession s(c.mode == Mode::Standalone ? standalone.env() : std::map<std::string, std::string>{});
  play(s, c.mode);
  ASSERT_EQ(s.mpv_pids().size(), 1u);

  ASSERT_EQ(::kill(s.client_pid(), c.signal), 0);
  std::optional<int> exit_code = s.session.client.process().wait_exit(60s);
  if (c.signal == SIGKILL) {
    // No stop could run: mpv outlived the client, and its parent-death
    // signal ended it.
    auto orphans = s.mpv_orphans();
    EXPECT_FALSE(orphans.empty());
    for (const auto& orphan : orphans) EXPECT_TRUE(orphan.ended_by_itself) << describe(orphans);
    EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty(); }, 20s)) << s.mpv_pids().size() << " mpv left";
    return;
  }
  // Closed as by the window's close button, not ended by the signal: the
  // stop at exit has ended and reaped mpv before the client itself ended,
  // so none outlived it.
  EXPECT_TRUE(e2e::exited_cleanly(exit_code, s.log()));
  EXPECT_NE(s.log().find(std::string("Received ") + c.name + ": closing the main window"), std::string::npos)
      << s.log();
  auto orphans = s.mpv_orphans();
  EXPECT_TRUE(orphans.empty()) << describe(orphans);
  EXPECT_TRUE(s.mpv_pids().empty()) << s.mpv_pids().size() << " mpv left";
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  constexpr const char* MODES[] = {"Film", "Preview", "Standalone"};
  return std::string(info.param.name + 3) + MODES[static_cast<int>(info.param.mode)];
}

// A request to end while the exit waits for a slow stop (a stop_player whose
// mpv leaves its quit unanswered holds the player's slot: 3 s for the answer,
// then 2 s of checks) ends the client at once, by the signal's default
// action; the mpv that the stop had not ended yet goes with the client.
TEST(ClientEndingSlowly, AnEndSignalDuringTheExitStopEndsItAtOnce) {
  e2e::TempDir records;
  const auto requests = records.path() / "requests";
  e2e::FakeMpvFolder fake;
  auto env = fake.env("--fake-child-window --fake-silent-quit --fake-record=" + requests.string());
  env["SPDLOG_LEVEL"] = "orvanta_desktop::platform::shell=debug";
  PlayerSession s(env);
  json answer = s.pilot.op("playFilm");
  ASSERT_EQ(answer["ok"], true) << answer.dump() << "\n" << s.log();
  ASSERT_NE(s.mpv_pid(), 0) << s.describe_state();

  s.pilot.step({{"op", "detached"}, {"step", {{"op", "stop"}}}});
  ASSERT_TRUE(wait_until([&] { return e2e::read_file(requests).find(R"("quit")") != std::string::npos; }))
      << e2e::read_file(requests);
  s.x.wm_close(s.main);
  ASSERT_TRUE(wait_until([&] { return s.log().find("Event loop ended") != std::string::npos; })) << s.log();

  ASSERT_EQ(::kill(s.client_pid(), SIGTERM), 0);
  std::optional<int> status = s.session.client.process().wait_status(30s);
  ASSERT_TRUE(status.has_value()) << s.log();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status << "\n" << s.log();
  EXPECT_EQ(s.log().find("Received SIGTERM"), std::string::npos) << s.log();
  // It ended before the stop did: its mpv was still running, and the
  // parent-death signal ended it.
  auto orphans = s.mpv_orphans();
  ASSERT_EQ(orphans.size(), 1u) << describe(orphans);
  EXPECT_TRUE(orphans.front().ended_by_itself) << describe(orphans);
  EXPECT_TRUE(s.mpv_pids().empty()) << s.mpv_pids().size() << " mpv left";
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientEndedBySignal,
                         ::testing::Values(Case{"SIGTERM", SIGTERM, Mode::Film}, Case{"SIGINT", SIGINT, Mode::Preview},
                                           Case{"SIGHUP", SIGHUP, Mode::Standalone},
                                           Case{"SIGKILL", SIGKILL, Mode::Film},
                                           Case{"SIGKILL", SIGKILL, Mode::Standalone}),
                         case_name);

}  // namespace
