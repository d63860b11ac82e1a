/*
 * Tests build_mpv_args, which turns a stream address, a title, a pipe name, resolved paths, an
 * optional window id and two flags into mpv's argument list. It also tests find_config_dir, which
 * chooses the portable_config folder that the list names. PlayerPaths holds two resolvers, and
 * fixed_paths makes them return given Results, so every search here runs on a scratch folder.
 * LogCapture on CONFIG_LOG_TARGET records what the search and the builder log. The endpoint tests
 * check that a pipe name only ever maps into the temporary directory.
 */
#include <gtest/gtest.h>

#include "mpv/config.h"
#include "platform/ipc_transport.h"
#include "platform/paths.h"
#include "unit/mpv_test_support.h"

namespace orvanta::mpv {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScratchDir;

constexpr const char* PIPE = "orvanta-mpv-0c2b1c9e-2f4e-4a8e-9a57-3f1f1c2d3e4f";

// Each resolver copies its Result and returns that same copy on every call.
PlayerPaths fixed_paths(Result<fs::path> resource_dir, Result<fs::path> executable_dir) {
  return PlayerPaths{
      .resource_dir = [resource_dir] { return resource_dir; },
      .executable_dir = [executable_dir] { return executable_dir; },
  };
}

// Dereferenced without a check; the endpoint test shows that this pipe name resolves.
std::string endpoint() { return *platform::ipc_endpoint_path(PIPE); }
// The log file sits in the temporary directory as the pipe name plus a suffix plus ".log";
// embedded players use "-embedded" and standalone ones no suffix.
std::string log_file(const std::string& suffix) {
  return (*platform::temp_dir() / (std::string(PIPE) + suffix + ".log")).string();
}

class MpvArgs : public ::testing::Test {
 protected:
  // With this folder present, find_config_dir takes it from the resource dir even without
  // mpv.conf, so every expected list names config_dir.
  void SetUp() override {
    fs::create_directories(scratch.path() / "resources/mpv/portable_config");
    config_dir = (scratch.path() / "resources/mpv/portable_config").string();
  }
  PlayerPaths paths() { return fixed_paths(scratch.path(), scratch.path()); }
  ScratchDir scratch;
  std::string config_dir;
};

// The last two arguments are live and embedded. Video on demand gets the larger buffers (45
// seconds, 128MiB ahead, 32MiB behind), keeps the window open, and pauses only while the first
// cache fills. The on-screen controller and bar are off, and --wid comes before --config-dir.
TEST_F(MpvArgs, VodEmbeddedHasTwentyEntries) {
  auto args = build_mpv_args("https://cdn.example/v.mp4", "Title", PIPE, paths(), 12345, false, true);
  std::vector<std::string> expected = {
      "https://cdn.example/v.mp4", "--title=Title", "--force-media-title=Title",
      "--input-ipc-server=" + endpoint(), "--keep-open=yes", "--no-terminal", "--hwdec=auto-safe",
      "--cache=yes", "--cache-secs=45", "--demuxer-readahead-secs=20", "--demuxer-max-bytes=128MiB",
      "--demuxer-max-back-bytes=32MiB", "--tls-verify=yes", "--log-file=" + log_file("-embedded"),
      "--cache-pause-initial=yes", "--cache-pause-wait=5", "--osc=no", "--osd-bar=no", "--wid=12345",
      "--config-dir=" + config_dir};
  EXPECT_EQ(args, expected);
}

// Live streams get smaller buffers (10 seconds, 48MiB ahead, 8MiB behind), do not keep the window
// open and never pause for the cache. Script options come after --config-dir and close the list.
TEST_F(MpvArgs, LiveEmbeddedHasNineteenEntriesEndingWithScriptOptions) {
  auto args = build_mpv_args("https://cdn.example/live.m3u8", "Canal", PIPE, paths(), 77, true, true);
  std::vector<std::string> expected = {
      "https://cdn.example/live.m3u8", "--title=Canal", "--force-media-title=Canal",
      "--input-ipc-server=" + endpoint(), "--keep-open=no", "--no-terminal", "--hwdec=auto-safe",
      "--cache=yes", "--cache-secs=10", "--demuxer-readahead-secs=4", "--demuxer-max-bytes=48MiB",
      "--demuxer-max-back-bytes=8MiB", "--tls-verify=yes", "--log-file=" + log_file("-embedded"),
      "--cache-pause=no", "--force-window=immediate", "--wid=77", "--config-dir=" + config_dir,
      "--script-opts=modernz-fullscreen_button=no,modernz-click_to_pause=no"};
  EXPECT_EQ(args, expected);
}

// Without a window id there is no --wid. A standalone live player adds --fs and a second
// --force-window=yes after the immediate one, and its log file name has no suffix.
TEST_F(MpvArgs, LiveStandaloneForcesItsOwnFullscreenWindow) {
  auto args = build_mpv_args("https://cdn.example/live.m3u8", "Canal", PIPE, paths(), std::nullopt, true, false);
  std::vector<std::string> expected = {
      "https://cdn.example/live.m3u8", "--title=Canal", "--force-media-title=Canal",
      "--input-ipc-server=" + endpoint(), "--keep-open=no", "--no-terminal", "--hwdec=auto-safe",
      "--cache=yes", "--cache-secs=10", "--demuxer-readahead-secs=4", "--demuxer-max-bytes=48MiB",
      "--demuxer-max-back-bytes=8MiB", "--tls-verify=yes", "--log-file=" + log_file(""),
      "--cache-pause=no", "--force-window=immediate", "--fs", "--force-window=yes",
      "--config-dir=" + config_dir};
  EXPECT_EQ(args, expected);
}

// A title with quotes and a trailing backslash stays one unchanged entry. A window id of -5 is
// passed through as given even for a standalone video, and the last log line is "info mpv args: "
// followed by debug_list of the list.
TEST_F(MpvArgs, TitleStaysOneEntryAndTheLogLineQuotesEveryEntry) {
  LogCapture capture(CONFIG_LOG_TARGET);
  auto args = build_mpv_args("u", "A \"quoted\" title\\", PIPE, paths(), -5, false, false);
  EXPECT_EQ(args[1], "--title=A \"quoted\" title\\");
  EXPECT_NE(std::find(args.begin(), args.end(), "--wid=-5"), args.end());
  auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "info mpv args: " + debug_list(args));
  EXPECT_TRUE(lines.back().starts_with(R"(info mpv args: ["u", "--title=A \"quoted\" title\\", )"))
      << lines.back();
}

TEST(MpvDebugList, EscapesLikeADebugForm) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b\tc\nd\x01"}), R"(["a", "b\tc\nd\u{1}"])");
}

// The executable dir is always tree/a/b/c. The resource dir's portable_config is taken first, with
// or without mpv.conf. Otherwise the walk starts at the executable dir and goes up, and the
// nearest folder whose portable_config holds mpv.conf wins. For example, a/b has a portable_config
// without mpv.conf, so a is chosen.
TEST(MpvConfigDir, SearchOrder) {
  struct Case {
    const char* name;
    bool resource_folder;                       // <res>/resources/mpv/portable_config, no mpv.conf
    std::vector<std::string> folders_with_conf;  // under the tree, each given its own portable_config
    std::vector<std::string> folders_without_conf;
    bool resolver_fails;
    std::optional<std::string> expected;  // "res" or a folder of the tree
    std::string expected_log;
  };
  const Case cases[] = {
      {"resource folder taken without mpv.conf", true, {"a"}, {}, false, "res",
       "info mpv config-dir (resource dir): "},
      {"ancestor needs mpv.conf", false, {"a"}, {"a/b"}, false, "a", "info mpv config-dir (fallback): "},
      {"executable folder itself first", false, {"a", "a/b/c"}, {}, false, "a/b/c",
       "info mpv config-dir (fallback): "},
      {"nearest ancestor wins", false, {"a", "a/b"}, {}, false, "a/b", "info mpv config-dir (fallback): "},
      {"failing resolver goes to the walk", false, {"a"}, {}, true, "a", "info mpv config-dir (fallback): "},
      {"none found", false, {}, {"a/b"}, false, std::nullopt, "error Could not resolve mpv config-dir!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path res = scratch.path() / "res";
    const fs::path tree = scratch.path() / "tree";
    fs::create_directories(res);
    fs::create_directories(tree / "a/b/c");
    if (c.resource_folder) fs::create_directories(res / "resources/mpv/portable_config");
    for (const auto& folder : c.folders_with_conf) {
      scratch.write(fs::path("tree") / folder / "resources/mpv/portable_config/mpv.conf", "");
    }
    for (const auto& folder : c.folders_without_conf) {
      fs::create_directories(tree / folder / "resources/mpv/portable_config");
    }
    // A failed Result is made from fail(...), and a successful one from the path itself.
    Result<fs::path> resolver = c.resolver_fails ? Result<fs::path>(fail("no resource dir")) : res;

    // The capture starts before the search so that both the warning and the outcome line are kept.
    LogCapture capture(CONFIG_LOG_TARGET);
    auto found = find_config_dir(fixed_paths(resolver, tree / "a/b/c"));

    std::optional<fs::path> expected;
    if (c.expected) {
      expected = (*c.expected == "res" ? res : tree / *c.expected) / "resources/mpv/portable_config";
    }
    // When nothing is found the result is nullopt, and the last line is an error instead of a
    // path.
    EXPECT_EQ(found, expected);
    auto lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    // The last line names the outcome: the resource dir or the fallback, followed by the chosen
    // path.
    EXPECT_TRUE(lines.back().starts_with(c.expected_log)) << lines.back();
    if (expected) {
      EXPECT_TRUE(lines.back().ends_with(expected->string())) << lines.back();
    }
    // The resource folder's warning names the missing path; a failing resolver logs nothing.
    bool warned = lines.size() == 2 && lines.front().starts_with("warning ") &&
                  lines.front().find((res / "resources/mpv/portable_config").string()) != std::string::npos;
    // A resolver that succeeds but has no folder adds a warning naming the missing path before the
    // outcome, making two lines. A failing resolver logs nothing of its own, leaving one line.
    EXPECT_EQ(warned, !c.resource_folder && !c.resolver_fails);
    EXPECT_EQ(lines.size(), (c.resource_folder || c.resolver_fails) ? 1u : 2u);
  }
}

// The resolver fails and the scratch folder holds no config, so only --config-dir is dropped: 19
// entries instead of 20, with --wid last.
TEST(MpvConfigDir, NoFolderLeavesOutOnlyTheConfigEntry) {
  ScratchDir scratch;
  auto paths = fixed_paths(fail("none"), scratch.path());
  auto args = build_mpv_args("u", "t", PIPE, paths, 1, false, true);
  EXPECT_EQ(args.size(), 19u);
  EXPECT_EQ(args.back(), "--wid=1");
  for (const auto& arg : args) EXPECT_FALSE(arg.starts_with("--config-dir")) << arg;
}

// The endpoint is the pipe name joined to temp_dir. An empty name, ".", "..", any name with a
// slash, and an absolute path are refused.
TEST(MpvEndpoint, StaysInsideThePrivateTemporaryDirectory) {
  auto dir = platform::temp_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(platform::ipc_endpoint_path(PIPE), (*dir / PIPE).string());
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs"}) {
    EXPECT_FALSE(platform::ipc_endpoint_path(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvanta::mpv
