/*
 * Tests the player's record helpers: reading the last lines of the mpv log, spotting stream errors
 * in it, scaling a viewport into integer pixels, and replacing the last error behind an
 * asynchronous lock. Each log test writes its own file in a fresh scratch folder, and captures log
 * output for the player target.
 */
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "commands/player/log_targets.h"
#include "commands/player/records.h"
#include "state.h"
#include "unit/mpv_test_support.h"

namespace orvanta::commands::player {
namespace {

using testing::LogCapture;
using testing::ScratchDir;

TEST(RecordsLogTail, Lines) {
  struct Case {
    const char* name;
    std::string content;
    unsigned count;
    std::string expected;
  };
  // Lines keep their inner whitespace, lose the CR before each LF, and are joined with " | ". An
  // empty file, a non-UTF-8 file, a missing file or a count of zero gives an empty text.
  const Case cases[] = {
      {"last two of three", "one\ntwo\nthree\n", 2, "two | three"},
      {"all when fewer", "one\ntwo\nthree\n", 12, "one | two | three"},
      {"empty middle line with CRLF", "one\r\n\r\nthree\r\n", 3, "one |  | three"},
      {"last line without line feed", "one\ntwo", 1, "two"},
      {"nothing trimmed", "  a  \n\tb\t\n", 2, "  a   | \tb\t"},
      {"empty file", "", 8, ""},
      {"not UTF-8", "good\n\xC3\x28 bad\n", 8, ""},
      {"zero lines", "one\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    auto path = scratch.write("mpv.log", c.content);
    EXPECT_EQ(read_log_tail(path.string(), c.count), c.expected);
  }
  // A missing file gives an empty text rather than an error.
  EXPECT_EQ(read_log_tail("/nonexistent/orvanta/mpv.log", 8), "");
}

TEST(RecordsStreamError, Patterns) {
  struct Case {
    const char* name;
    std::string content;
    bool expected;
    std::string logged;  // the matched line as logged, when any
  };
  // Matching is case-insensitive with full Unicode lowercasing, so the Kelvin sign matches k. Only
  // the first matching line is logged, trimmed of surrounding whitespace.
  const Case cases[] = {
      {"upper-case HTTP error", "[cplayer] start\n  [ffmpeg] HTTP ERROR 404 NOT FOUND \nlater line\n", true,
       "info is_stream_error matched line: [ffmpeg] HTTP ERROR 404 NOT FOUND"},
      {"server returned 403", "[ffmpeg] https: Server returned 403 Forbidden (access denied)\n", true,
       "info is_stream_error matched line: [ffmpeg] https: Server returned 403 Forbidden (access denied)"},
      {"first matching line only", "Connection refused\nName or service not known\n", true,
       "info is_stream_error matched line: Connection refused"},
      {"kelvin sign lowercases to k", "tls handsha\u212Ae failed\n", true,
       "info is_stream_error matched line: tls handsha\u212Ae failed"},
      {"connection reset is not one", "[ffmpeg] tcp: Connection reset by peer\n", false, ""},
      {"not UTF-8 counts as empty", "HTTP error \xff\n", false, ""},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    auto path = scratch.write("mpv.log", c.content);
    LogCapture capture(PLAYER_LOG_TARGET);
    EXPECT_EQ(is_stream_error(path.string()), c.expected);
    auto lines = capture.lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.logged});
    }
  }
  // A missing log counts as no stream error.
  EXPECT_FALSE(is_stream_error("/nonexistent/orvanta/mpv.log"));
}

TEST(RecordsScaleViewport, RoundsAndClamps) {
  struct Case {
    double value;
    double scale;
    std::int32_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each value is multiplied by the scale and rounded to the nearest integer, with 2.5 rounding up
  // to 3. For example, 10.3 × 1.5 = 15.45 gives 15, and 0.5 × 1.5 = 0.75 gives 1. The result is
  // then clamped to 0 through 2147483647, and NaN in either the value or the scale gives 0.
  const Case cases[] = {
      {10.3, 1.5, 15}, {0.5, 1.5, 1},     {-3, 1.5, 0},           {2.5, 1.0, 3},
      {1e12, 1.0, 2147483647},            {inf, 1.0, 2147483647}, {-inf, 1.0, 0},
      {std::nan(""), 1.0, 0},             {-0.4, 1.0, 0},         {2147483647.4, 1.0, 2147483647},
      {100, std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " x " << c.scale);
    auto rect = scale_viewport(ViewportInput{c.value, c.value, c.value, c.value}, c.scale);
    EXPECT_EQ(rect, (state::ViewportRect{c.expected, c.expected, c.expected, c.expected}));
  }
  // Each of the four fields is scaled on its own: 1, 2, 3 and 4 times 2 give 2, 4, 6 and 8.
  EXPECT_EQ(scale_viewport(ViewportInput{1, 2, 3, 4}, 2.0), (state::ViewportRect{2, 4, 6, 8}));
}

TEST(RecordsLastError, WaitsForTheLockThenReplaces) {
  state::AppState state;
  // The test holds the lock itself, so set_last_error has to wait for it.
  auto held = state.last_error->try_lock();
  ASSERT_TRUE(held);
  **held = "old";

  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await set_last_error(state, "mpv cerrado: exit code: 1");
    done = true;
  }, asio::detached);
  // poll runs only ready work, so the coroutine stops while waiting for the held lock.
  io.poll();
  EXPECT_FALSE(done);  // still waiting for the holder
  held->unlock();
  // restart prepares the context for another run after the earlier poll returned.
  io.restart();
  io.run();
  EXPECT_TRUE(done);
  auto guard = state.last_error->try_lock();
  ASSERT_TRUE(guard);
  // The waiting write replaced the value the holder had set.
  EXPECT_EQ(**guard, "mpv cerrado: exit code: 1");
}

}  // namespace
}  // namespace orvanta::commands::player
