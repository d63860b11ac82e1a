// The player commands' pure pieces: pipe names, status and page texts, and
// the episode choice files.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "commands/player/control.h"
#include "commands/player/log_targets.h"
#include "commands/player/start.h"
#include "commands/player/watch.h"
#include "platform/child_process.h"
#include "unit/mpv_test_support.h"

namespace orvanta::commands::player {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScratchDir;

// The expected texts show how sixteen bytes become a version-4 UUID. Each byte prints as two
// lowercase hex digits in groups of 8-4-4-4-12. The high nibble of byte 6 is forced to 4, and the
// top two bits of byte 8 are forced to 10. In the third case, byte 6 (0xcd) prints as "4d" and
// byte 8 (0x01) prints as "81".
TEST(PipeName, VersionFourUuidText) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
       "01234567-89ab-4def-8123-456789abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(uuid_v4_text(c.bytes), c.text);
}

TEST(PipeName, FreshRandomNameEachTime) {
  // The variant digit can only be 8, 9, a or b, because the top two bits of that byte are fixed as
  // shown in the UUID test.
  const std::regex shape("orvanta-mpv-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    std::string name = make_pipe_name();
    // 48 is the 12 characters of "orvanta-mpv-" plus the 36 characters of the UUID text.
    EXPECT_EQ(name.size(), 48u);
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    names.insert(name);
  }
  // A set size of 100 proves that no two of the 100 calls returned the same name.
  EXPECT_EQ(names.size(), 100u);
}

TEST(PlayerStatus, JsonKeepsItsFieldOrder) {
  // A default-built status gives running false and null for every optional field. The keys always
  // appear in this order.
  EXPECT_EQ(player_status_json({}), R"({"running":false,"vod_id":null,"title":null,"last_error":null})");
  // String values are JSON-escaped, as the quotes around 7 in the title show.
  EXPECT_EQ(player_status_json({true, "7", "Canal \"7\"", std::nullopt}),
            R"({"running":true,"vod_id":"7","title":"Canal \"7\"","last_error":null})");
  EXPECT_EQ(player_status_json({true, "a", "b", "mpv cerrado: exit code: 0"}),
            R"({"running":true,"vod_id":"a","title":"b","last_error":"mpv cerrado: exit code: 0"})");
}

TEST(PlayerTexts, RestorePreviewEventAndExitTexts) {
  EXPECT_EQ(restore_preview_script("42", "Noticias 24h"),
            "window.dispatchEvent(new CustomEvent('ov:restore-tv-preview', { detail: "
            "{\"streamId\":\"42\",\"title\":\"Noticias 24h\"} }));");
  // Only JSON escaping is applied to the values inside the script, so a single quote and a closing
  // script tag pass through unchanged.
  EXPECT_EQ(restore_preview_script("x'y", "</script>"),
            "window.dispatchEvent(new CustomEvent('ov:restore-tv-preview', { detail: "
            "{\"streamId\":\"x'y\",\"title\":\"</script>\"} }));");

  const platform::ExitStatus code_0{0, std::nullopt};
  const platform::ExitStatus crash{0xC0000005u, std::nullopt};
  // Exit code 0 prints in decimal. An empty log tail adds nothing, while a non-empty one is
  // appended after "; log: ".
  EXPECT_EQ(player_closed_text(code_0, ""), "mpv cerrado: exit code: 0");
  EXPECT_EQ(player_closed_text(code_0, "a | b"), "mpv cerrado: exit code: 0; log: a | b");
  // This larger code prints as lowercase hex with a 0x prefix, unlike the decimal 0 above.
  EXPECT_EQ(player_closed_text(crash, ""), "mpv cerrado: exit code: 0xc0000005");
  EXPECT_EQ(platform::exit_status_debug({1, std::nullopt}), "ExitStatus(ExitStatus(1))");
}

// Episode choice files in a folder of their own, with set modification times.
class EpisodeSelection : public ::testing::Test {
 protected:
  // Writes through the scratch folder and then stamps the modification time. Order among the files
  // therefore comes from the given seconds, not from when they were written.
  fs::path write(const std::string& name, const std::string& content, std::chrono::seconds since_epoch) {
    fs::path path = scratch.write(name, content);
    set_time(path, since_epoch);
    return path;
  }
  static void set_time(const fs::path& path, std::chrono::seconds since_epoch) {
    // Seconds since the Unix epoch become a system time and then a file-clock time, which is the
    // clock last_write_time expects.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(since_epoch)));
  }
  // "text", "none" or "error: ..." for one call.
  std::string take() { return shown(take_episode_selection(scratch.path())); }
  // Flattens the three outcomes of one take into a single comparable string: the text, "none", or
  // "error: " plus the message.
  static std::string shown(const Result<std::optional<std::string>>& taken) {
    if (!taken) return "error: " + taken.error();
    return taken->value_or("none");
  }

  ScratchDir scratch;
  // Kept positive so that every file written around it falls after the epoch, which the selection
  // requires.
  static constexpr std::chrono::seconds NOW{1'800'000'000};
};

TEST_F(EpisodeSelection, NewestFirstEachOnceThenNothing) {
  LogCapture capture(PLAYER_LOG_TARGET);
  write("orvanta-mpv-aaa-episode-select.json", R"({"episode":1})", NOW);
  auto newer = write("orvanta-mpv-bbb-episode-select.json", R"({"episode":2})", NOW + std::chrono::seconds(5));
  // These two files miss either the "orvanta-mpv-" prefix or the "-episode-select.json" suffix.
  // They are ignored even though they are the newest.
  write("other-mpv-ccc-episode-select.json", "not ours", NOW + std::chrono::seconds(9));
  write("orvanta-mpv-ddd-episode-select.txt", "not ours", NOW + std::chrono::seconds(9));

  EXPECT_EQ(take(), R"({"episode":2})");
  // A taken file is deleted, so the next call moves on to the next newest file and the third call
  // finds none.
  EXPECT_FALSE(fs::exists(newer));
  // Exactly one info line is logged per successful take, naming the file that was read.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"info Read episode selection from: " + newer.string()});
  EXPECT_EQ(take(), R"({"episode":1})");
  EXPECT_EQ(take(), "none");
  // Files that do not match are never deleted.
  EXPECT_TRUE(fs::exists(scratch.path() / "other-mpv-ccc-episode-select.json"));
}

TEST_F(EpisodeSelection, EqualTimesKeepTheFirstListed) {
  write("orvanta-mpv-1-episode-select.json", "one", NOW);
  write("orvanta-mpv-2-episode-select.json", "two", NOW);
  std::string first_listed;
  // Directory order is not fixed, so the test reads the listing itself and expects whichever
  // matching file is listed first.
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    first_listed = entry.path().filename() == "orvanta-mpv-1-episode-select.json" ? "one" : "two";
    break;
  }
  EXPECT_EQ(take(), first_listed);
}

TEST_F(EpisodeSelection, EpochOrEarlierIsNeverChosen) {
  // A modification time at or before the epoch (zero or negative) disqualifies a file entirely, so
  // nothing is chosen here.
  write("orvanta-mpv-old-episode-select.json", "old", std::chrono::seconds(0));
  write("orvanta-mpv-older-episode-select.json", "older", std::chrono::seconds(-100));
  EXPECT_EQ(take(), "none");
}

TEST_F(EpisodeSelection, PrefixAndSuffixMayShareTheirDash) {
  // One dash serves as both the end of the prefix and the start of the suffix, so the part between
  // them may be empty.
  write("orvanta-mpv-episode-select.json", "shared dash", NOW);
  EXPECT_EQ(take(), "shared dash");
}

TEST_F(EpisodeSelection, UnreadableNewestFileIsAnErrorAndStays) {
  write("orvanta-mpv-a-episode-select.json", "older but fine", NOW);
  auto bad = write("orvanta-mpv-b-episode-select.json", "caf\xE9", NOW + std::chrono::seconds(1));
  // The bad file is the newest and is not removed, so each call fails on it again and the older
  // good file is never reached.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(take(), "error: Failed to read episode selection: stream did not contain valid UTF-8");
    EXPECT_TRUE(fs::exists(bad));
  }
  // A newer good choice gets through again.
  write("orvanta-mpv-c-episode-select.json", "newest", NOW + std::chrono::seconds(2));
  EXPECT_EQ(take(), "newest");
}

TEST_F(EpisodeSelection, ADirectoryOfThatNameIsTakenAndFailsToRead) {
  // A directory with a matching name is picked like a file, and reading it fails with the system's
  // error text.
  fs::create_directories(scratch.path() / "orvanta-mpv-dir-episode-select.json");
  set_time(scratch.path() / "orvanta-mpv-dir-episode-select.json", NOW);
  EXPECT_EQ(take(), "error: Failed to read episode selection: Is a directory");
}

TEST_F(EpisodeSelection, FolderThatCannotBeListedGivesNothing) {
  // A folder that cannot be listed yields none rather than an error.
  EXPECT_EQ(shown(take_episode_selection(scratch.path() / "missing")), "none");
}

}  // namespace
}  // namespace orvanta::commands::player
