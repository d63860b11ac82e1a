#include <gtest/gtest.h>

#include "text/debug_form.h"

using orvanta::text::debug_optional;
using orvanta::text::debug_quoted;

TEST(DebugForm, QuotesWithBackslashEscapes) {
  struct Case {
    std::string input;
    const char* expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\mpv)", R"("C:\\mpv")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"ñandú", "\"ñandú\""},
      {"\u0080 \u009f \u0085", R"("\u{80} \u{9f} \u{85}")"},
      {"\u00a0~", "\"\u00a0~\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(debug_quoted(c.input), c.expected);
  }
}

TEST(DebugForm, OptionalIsNoneOrSome) {
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("mp4")), R"(Some("mp4"))");
  EXPECT_EQ(debug_optional(std::string("a\"b")), R"(Some("a\"b"))");
}
