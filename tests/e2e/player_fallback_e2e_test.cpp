// Starts that go wrong on purpose: the client finds fake-mpv as `mpv` first
// on PATH and the fake misbehaves as FAKE_MPV_FLAGS asks. The page drives
// the real client as in the real-mpv tests.

#include <regex>

#include "e2e/player_harness.h"

using e2e::FakeMpvFolder;
using e2e::PlayerSession;
using e2e::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PlayerFallbackEndToEnd, NoChildWindowFallsBackToStandaloneAfterTheSearch) {
  FakeMpvFolder fake;
  PlayerSession s(fake.env(""));
  json answer = s.pilot.op("playFilm");
  ASSERT_EQ(answer["ok"], true) << answer.dump() << s.log();
  const std::string log = s.log();
  for (int attempt : {10, 20, 30, 40, 50}) {
    EXPECT_TRUE(contains(log, "Waiting for mpv child window (attempt " + std::to_string(attempt) + "/50)")) << log;
  }
  EXPECT_TRUE(contains(log, "Embedded mpv did not expose a child window for content_id=demo-title")) << log;
  EXPECT_TRUE(contains(log, "Not a stream error — falling back to standalone")) << log;
  EXPECT_TRUE(contains(log, "mpv spawned (mode=standalone, pipe=orvanta-mpv-")) << log;
  EXPECT_EQ(s.pilot.status()["running"], true);
  EXPECT_EQ(s.mpv_pids().size(), 1u);
  EXPECT_TRUE(s.web_view_visible()) << s.describe_state();
}

TEST(PlayerFallbackEndToEnd, EarlyExitRetriesStandaloneUnderTheSamePipeName) {
  FakeMpvFolder fake(FakeMpvFolder::RefusingEmbedding{});
  PlayerSession s(fake.env("--fake-child-window"));
  json answer = s.pilot.op("playFilm");
  ASSERT_EQ(answer["ok"], true) << answer.dump() << s.log();
  const std::string log = s.log();
  EXPECT_TRUE(contains(log, "Embedded mpv exited early for content_id=demo-title")) << log;
  EXPECT_TRUE(contains(log, "Not a stream error — retrying as standalone")) << log;
  std::smatch spawned;
  ASSERT_TRUE(std::regex_search(log, spawned, std::regex(R"(mpv spawned \(mode=standalone, pipe=(orvanta-mpv-[0-9a-f-]{36})\))")))
      << log;
  // Both command lines name the same IPC endpoint.
  EXPECT_EQ(count(log, "--input-ipc-server="), 2u) << log;
  EXPECT_EQ(count(log, spawned[1].str() + "\""), 2u) << log;
  EXPECT_EQ(s.pilot.status()["running"], true);
  auto pids = s.mpv_pids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(contains(e2e::read_file("/proc/" + std::to_string(pids[0]) + "/cmdline"), "--wid="));
}

struct SilentCase {
  const char* name;
  std::string flags;
  std::string last_error_start;
  std::string in_last_error;
};

// mpv that never answers its IPC: twelve probes, then it is ended and the
// page hears the short text; the last error carries the log's tail when there
// is one. A log that is not UTF-8 has no tail.
class PlayerSilentMpv : public testing::TestWithParam<SilentCase> {};

TEST_P(PlayerSilentMpv, IsEndedAfterTheProbesWithItsLogTail) {
  FakeMpvFolder fake;
  PlayerSession s(fake.env("--fake-child-window --fake-no-answer " + GetParam().flags));
  json answer = s.pilot.step({{"op", "playFilm"}}, 120s);
  EXPECT_EQ(answer["error"], "mpv did not become ready (ipc timeout)") << answer.dump() << s.log();
  json status = s.pilot.status();
  EXPECT_EQ(status["running"], false) << status.dump();
  ASSERT_TRUE(status["last_error"].is_string()) << status.dump();
  const std::string last_error = status["last_error"];
  if (GetParam().in_last_error.empty()) {
    EXPECT_EQ(last_error, GetParam().last_error_start);
  } else {
    EXPECT_TRUE(last_error.starts_with(GetParam().last_error_start)) << last_error;
    EXPECT_TRUE(contains(last_error, GetParam().in_last_error)) << last_error;
  }
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 10s)) << s.describe_state();
}

INSTANTIATE_TEST_SUITE_P(
    PlayerFallbackEndToEnd, PlayerSilentMpv,
    testing::Values(SilentCase{"LogTail", "--fake-log-line=audio-device-missing", "mpv ipc timeout; log: ",
                               "[fake-mpv] started | audio-device-missing"},
                    SilentCase{"UnreadableLog", "--fake-log-line=\xff\xfe", "mpv did not become ready (ipc timeout)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two plays at once with Debian's real mpv, which takes its window from the
// client (the fake uses X only for a window of its own): neither mpv ends on
// its own, neither start falls back to a standalone player, and one player
// is left.
TEST(PlayerFallbackEndToEnd, TwoQuickPlayRequestsLeaveOnePlayer) {
  PlayerSession s;
  json both = s.pilot.step({{"op", "together"}, {"steps", {{{"op", "playFilm"}}, {{"op", "playPreview"}}}}}, 120s);
  ASSERT_TRUE(both.is_array()) << both.dump();
  EXPECT_TRUE(both[0]["ok"] == true || both[1]["ok"] == true) << both.dump();
  EXPECT_TRUE(wait_until([&] { return s.mpv_pids().size() == 1; }, 20s)) << s.mpv_pids().size();
  // And it stays one: the start that lost does not leave its mpv behind.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(s.mpv_pids().size(), 1u);
  }
  EXPECT_EQ(s.pilot.status()["running"], true);
  const std::string log = s.log();
  // A standalone start after a search that merely ran out, on a loaded
  // machine, is the search's rule; after an mpv that ended it is this fault.
  for (const char* trouble : {"mpv exited during child window search", "Embedded mpv exited early",
                              "Not a stream error — retrying as standalone"}) {
    EXPECT_FALSE(contains(log, trouble)) << trouble << "\n" << log;
  }
  // Nor did X take a window from under either mpv.
  for (const auto& entry : std::filesystem::directory_iterator(s.dir() / "runtime")) {
    if (entry.path().extension() != ".log") continue;
    EXPECT_FALSE(contains(e2e::read_file(entry.path()), "X11 error")) << entry.path();
  }
}

}  // namespace
