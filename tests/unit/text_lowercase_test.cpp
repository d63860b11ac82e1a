#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "commands/stream_address.h"
#include "platform/text.h"
#include "support/env_override.h"

namespace {

namespace fs = std::filesystem;

// tr_TR.UTF-8 compiled into a private folder, removed when the tests end.
struct CompiledLocale {
  fs::path dir = fs::temp_directory_path() / ("orvanta-locale-" + std::to_string(::getpid()));
  bool made = false;

  CompiledLocale() {
    fs::create_directories(dir);
    std::string command = "localedef -i tr_TR -f UTF-8 '" + (dir / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef may exit non-zero over warnings about the definition and still write it.
    made = std::system(command.c_str()) != -1 && fs::exists(dir / "tr_TR.UTF-8" / "LC_CTYPE");
  }
  ~CompiledLocale() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The folder to use as LOCPATH, compiled once; nothing when it cannot be made.
std::optional<fs::path> turkish_locale_folder() {
  static const CompiledLocale locale;
  if (!locale.made) return std::nullopt;
  return locale.dir;
}

// Runs the whole process under the Turkish locale for one test.
class TurkishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = turkish_locale_folder();
    if (!folder) GTEST_SKIP() << "tr_TR.UTF-8 could not be compiled with localedef (are the locales sources installed?)";
    locpath_.emplace("LOCPATH", folder->c_str());
    lang_.emplace("LC_ALL", "tr_TR.UTF-8");
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 was compiled but not loaded";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    lang_.reset();
    locpath_.reset();
  }

 private:
  std::optional<test_support::EnvOverride> locpath_;
  std::optional<test_support::EnvOverride> lang_;
};

struct Case {
  const char* input;
  const char* expected;
};

// The default mapping: I is i, İ is i with a combining dot, a final sigma is
// final.
const Case LOWERCASE_CASES[] = {
    {"MOVIE", "movie"},
    {"AVI", "avi"},
    {"SERIES", "series"},
    {"\u0130STANBUL", "i\u0307stanbul"},
    {"I\u0307", "i\u0307"},
    {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
    {"\u03A3\u0391\u03A3 \u03A3", "\u03C3\u03B1\u03C2 \u03C3"},
    {"\u1E9E", "\u00DF"},
    {"\u00C9T\u00C9", "\u00E9t\u00E9"},
    {"", ""},
    {"AB\xff" "C", "ab\xff" "c"},
};

void expect_default_mapping() {
  for (const auto& c : LOWERCASE_CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(orvanta::platform::unicode_lowercase(c.input), c.expected);
  }
}

}  // namespace

TEST(UnicodeLowercase, DefaultMapping) { expect_default_mapping(); }

TEST_F(TurkishLocale, LowercaseIgnoresTheUserLocale) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "tr_TR.UTF-8");
  expect_default_mapping();
}

TEST_F(TurkishLocale, StreamParametersAreLoweredTheSameWay) {
  using orvanta::commands::stream::title_address;
  EXPECT_EQ(title_address("http://api", "1", std::string("MOVIE"), std::string("AVI"), std::nullopt),
            "http://api/api/vod/stream?id=1&type=movie&ext=avi");
}
