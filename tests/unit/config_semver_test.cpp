#include <gtest/gtest.h>

#include "config/semver.h"

using orvanta::config::parse_semver;
using orvanta::config::SemVer;

TEST(ParseSemver, FollowsTheSemanticVersioningRules) {
  struct Case {
    const char* text;
    std::optional<SemVer> version;
  };
  const Case cases[] = {
      {"1.0.1", SemVer{1, 0, 1, "", ""}},
      {"0.0.0", SemVer{0, 0, 0, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.0.0-alpha", SemVer{1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", SemVer{1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", SemVer{1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", SemVer{1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0-alpha+001", SemVer{1, 0, 0, "alpha", "001"}},
      {"1.0.0+20130313144700", SemVer{1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", SemVer{1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
      {"", {}},
      {"1", {}},
      {"1.0", {}},
      {"1.0.1.2", {}},
      {"01.0.1", {}},
      {"1.00.1", {}},
      {"1.0.01", {}},
      {"v1.0.1", {}},
      {"1.0.1 ", {}},
      {"1..1", {}},
      {"-1.0.1", {}},
      {"1.0.1-", {}},
      {"1.0.1+", {}},
      {"1.0.1-01", {}},
      {"1.0.1-a..b", {}},
      {"1.0.1-a_b", {}},
      {"1.0.1+a..b", {}},
      {"18446744073709551616.0.0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = parse_semver(c.text);
    if (c.version) {
      ASSERT_TRUE(version.has_value()) << version.error();
      EXPECT_EQ(*version, *c.version);
    } else {
      EXPECT_FALSE(version.has_value());
    }
  }
}
