#include <gtest/gtest.h>

#include <cstdlib>

#include "log.h"

namespace {

struct Case {
  const char* filter;  // nullptr: unset
  spdlog::level::level_enum most_detailed_written;
};

}  // namespace

TEST(Logging, FilterComesFromTheEnvironmentWithInfoByDefault) {
  const Case cases[] = {
      {nullptr, spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"debug", spdlog::level::debug},
      {"error", spdlog::level::err},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "(unset)");
    if (c.filter) {
      ::setenv("SPDLOG_LEVEL", c.filter, 1);
    } else {
      ::unsetenv("SPDLOG_LEVEL");
    }
    orvanta::log::init_from_env();
    auto logger = orvanta::log::logger("orvanta_desktop::log_test");
    for (int level = spdlog::level::trace; level <= spdlog::level::critical; ++level) {
      auto lvl = static_cast<spdlog::level::level_enum>(level);
      EXPECT_EQ(logger->should_log(lvl), lvl >= c.most_detailed_written) << level;
    }
    spdlog::drop("orvanta_desktop::log_test");
  }
  ::unsetenv("SPDLOG_LEVEL");
}

TEST(Logging, LevelsPerTarget) {
  ::setenv("SPDLOG_LEVEL", "warn,orvanta_desktop::mpv::process=debug", 1);
  orvanta::log::init_from_env();
  EXPECT_TRUE(orvanta::log::logger("orvanta_desktop::mpv::process")->should_log(spdlog::level::debug));
  EXPECT_FALSE(orvanta::log::logger("orvanta_desktop::log_other")->should_log(spdlog::level::info));
  ::unsetenv("SPDLOG_LEVEL");
}
