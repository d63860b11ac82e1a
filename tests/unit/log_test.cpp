/*
 * Checks init_from_env, which reads SPDLOG_LEVEL as a comma-separated list of directives and sets
 * the levels of the loggers returned by log::logger. A directive is either a bare level, applied
 * to every logger, or target=level, applied to one logger. The Logging fixture sets the variable
 * through an EnvOverride. On teardown it drops the override and runs init_from_env again, which
 * puts back the process's own logging set-up. Each test sets the filter first and then calls
 * init_from_env, because the levels change only when init_from_env runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "log.h"
#include "support/env_override.h"

namespace {

// The lowest level the logger still writes; should_log passes every level at or above it.
struct Case {
  const char* filter;  // nullptr: unset
  spdlog::level::level_enum most_detailed_written;
};

// Each test sets the filter it needs; the logging set-up of the rest of the
// process is put back afterwards.
class Logging : public ::testing::Test {
 protected:
  // The override is dropped before re-reading so that init_from_env sees the variable as the
  // process had it.
  ~Logging() override {
    filter_.reset();
    orvanta::log::init_from_env();
  }
  // emplace destroys any earlier override before making the new one, and a null value stands for
  // an unset variable.
  void set_filter(const char* value) { filter_.emplace("SPDLOG_LEVEL", value); }

 private:
  std::optional<test_support::EnvOverride> filter_;
};

}  // namespace

// An unset filter gives info, and the word "error" maps to spdlog's err level.
TEST_F(Logging, FilterComesFromTheEnvironmentWithInfoByDefault) {
  const Case cases[] = {
      {nullptr, spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"debug", spdlog::level::debug},
      {"error", spdlog::level::err},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "(unset)");
    set_filter(c.filter);
    orvanta::log::init_from_env();
    auto logger = orvanta::log::logger("orvanta_desktop::log_test");
    // For example, with warn, trace, debug and info are refused while warn, err and critical pass.
    for (int level = spdlog::level::trace; level <= spdlog::level::critical; ++level) {
      auto lvl = static_cast<spdlog::level::level_enum>(level);
      EXPECT_EQ(logger->should_log(lvl), lvl >= c.most_detailed_written) << level;
    }
    // The logger is dropped from spdlog's registry so the next case makes it afresh under its own
    // filter.
    spdlog::drop("orvanta_desktop::log_test");
  }
}

TEST_F(Logging, LevelsPerTarget) {
  // The per-target directive raises one logger to debug while every other logger stays at the
  // global warn.
  set_filter("warn,orvanta_desktop::mpv::process=debug");
  orvanta::log::init_from_env();
  EXPECT_TRUE(orvanta::log::logger("orvanta_desktop::mpv::process")->should_log(spdlog::level::debug));
  EXPECT_FALSE(orvanta::log::logger("orvanta_desktop::log_other")->should_log(spdlog::level::info));
}

// An unreadable directive costs one warning line on stderr and is skipped while the others still
// apply. For example, "x=" has an empty level, so only debug is applied. Levels are read
// case-insensitively, so "Warn" and "OFF" pass without a warning.
TEST_F(Logging, UnreadableDirectiveIsSkippedWithAWarningLine) {
  struct Case {
    const char* filter;
    const char* warnings;
    spdlog::level::level_enum global;
  };
  const Case cases[] = {
      {"bogus", "warning: invalid logging directive 'bogus', ignoring it\n", spdlog::level::info},
      {"warn,orvanta_desktop::log_test=loud",
       "warning: invalid logging directive 'orvanta_desktop::log_test=loud', ignoring it\n", spdlog::level::warn},
      {"x=,debug", "warning: invalid logging directive 'x=', ignoring it\n", spdlog::level::debug},
      {"Warn,orvanta_desktop::log_test=OFF", "", spdlog::level::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    set_filter(c.filter);
    ::testing::internal::CaptureStderr();
    orvanta::log::init_from_env();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warnings);
    EXPECT_EQ(orvanta::log::logger("orvanta_desktop::log_other")->level(), c.global);
  }
  // The final case set log_test to off, so its per-target directive is still in force after the
  // loop.
  EXPECT_EQ(orvanta::log::logger("orvanta_desktop::log_test")->level(), spdlog::level::off);
}

// A later set-up without a filter returns the target to the default info instead of keeping its
// earlier debug.
TEST_F(Logging, EachSetUpReplacesTheLevelsOfTheLastOne) {
  set_filter("orvanta_desktop::log_kept=debug");
  orvanta::log::init_from_env();
  set_filter(nullptr);
  orvanta::log::init_from_env();
  EXPECT_EQ(orvanta::log::logger("orvanta_desktop::log_kept")->level(), spdlog::level::info);
}

// No-break, vertical-tab, tab, ideographic and ordinary spaces around the names, the '=' and the
// levels are all trimmed, so no warning is written.
TEST_F(Logging, DirectivesAreReadTrimmedOfUnicodeWhiteSpace) {
  set_filter("\u00A0warn\v, orvanta_desktop::log_test\t=\u3000debug ");
  ::testing::internal::CaptureStderr();
  orvanta::log::init_from_env();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(orvanta::log::logger("orvanta_desktop::log_other")->level(), spdlog::level::warn);
  EXPECT_EQ(orvanta::log::logger("orvanta_desktop::log_test")->level(), spdlog::level::debug);
}
