#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/rules.h"

namespace orvanta::text {
namespace {

TEST(TextRules, BlankMeansUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", true},
      {"\u200B", false},        // zero width space has no White_Space property
      {"\xC2", false},          // the first byte of a no-break space alone
      {"\xA0", false},          // its last byte alone
      {"\xE2\x80", false},      // an en quad cut short
      {"\xC0\xA0", false},      // an overlong blank
      {" x ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

TEST(TextRules, TrimStopsAtTheFirstByteThatIsNoWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\u3000a b\u00A0", "a b"},
      {"\xFF \xFF", "\xFF \xFF"},
      {"\xE2\x80\x80\xE2\x80", "\xE2\x80"},  // a whole en quad goes, a cut one stays
      {"\x85\xC2\x85", "\x85"},             // a stray continuation byte is no next line
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextRules, LinesEndAtLineFeedsWithTheirCarriageReturn) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\r", {"a\rb\r"}},  // a carriage return alone ends no line
      {"\r\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(TextRules, AsciiLowercaseLowersOnlyAToZ) {
  EXPECT_EQ(ascii_lowercase("HTTP://Example.COM/ÀÉ"), "http://example.com/ÀÉ");
  EXPECT_EQ(ascii_lowercase(std::string("A\0Z", 3)), std::string("a\0z", 3));
}

}  // namespace
}  // namespace orvanta::text
