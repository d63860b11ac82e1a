/*
 * Checks exit_status_text: exit codes up to 0x7fffffff print in decimal, codes with the top bit
 * set print as lowercase hex with 0x, and a signal-only status prints "signal: N".
 */
#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace orvanta::platform {
namespace {

TEST(MpvExitStatus, Texts) {
  struct Case {
    ExitStatus status;
    const char* expected;
  };
  const Case cases[] = {
      {{0u, std::nullopt}, "exit code: 0"},
      {{1u, std::nullopt}, "exit code: 1"},
      {{255u, std::nullopt}, "exit code: 255"},
      {{0x7fffffffu, std::nullopt}, "exit code: 2147483647"},
      {{0x80000000u, std::nullopt}, "exit code: 0x80000000"},
      {{0xC0000005u, std::nullopt}, "exit code: 0xc0000005"},
      {{std::nullopt, 9}, "signal: 9"},
      {{std::nullopt, 15}, "signal: 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_status_text(c.status), c.expected);
}

}  // namespace
}  // namespace orvanta::platform
