/*
 * Tests the text rules behind stream requests and replies: percent encoding, the title and channel
 * request addresses, and the extension read from a channel URL. It also covers HTTP status text, a
 * debug form of optional strings and Unicode-aware trimming. Finally, it checks the JSON text of
 * stream and command outcomes, where invalid UTF-8 becomes replacement characters instead of an
 * error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/stream.h"
#include "commands/stream_address.h"
#include "text/debug_form.h"
#include "text/rules.h"

using namespace orvanta::commands::stream;
using namespace std::string_literals;

namespace {

using Text = std::optional<std::string>;

// Only ASCII letters, digits and -._~ pass through. Every other byte, including each byte of a
// multibyte character, becomes % with two uppercase hex digits. The explicit length keeps the
// leading NUL in its case.
TEST(StreamRules, PercentEncodeKeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"ñ", "%C3%B1"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// Trailing slashes on the base are dropped, and the id is always encoded. type is trimmed,
// lowercased beyond ASCII, encoded and omitted when blank. ext loses a leading dot, is lowercased
// and keeps only ASCII letters and digits; mpeg-ts and m are omitted. seriesId is trimmed but
// keeps its case. Parameters follow the order type, ext, seriesId.
TEST(StreamRules, TitleAddressAddsOnlyTheParametersThatSurviveTheirRules) {
  struct Case {
    const char* base;
    const char* vod_id;
    Text type;
    Text ext;
    Text series;
    const char* address;
  };
  // The expected address when no optional parameter survives its rule.
  const char* plain = "https://api.test/api/vod/stream?id=42";
  const Case cases[] = {
      {"https://api.test", "42", std::nullopt, std::nullopt, std::nullopt, plain},
      {"https://api.test//", "42", std::nullopt, std::nullopt, std::nullopt, plain},
      {"https://api.test", "a b/ñ", std::nullopt, std::nullopt, std::nullopt,
       "https://api.test/api/vod/stream?id=a%20b%2F%C3%B1"},
      {"https://api.test", "42", "  Movie ", std::nullopt, std::nullopt, "https://api.test/api/vod/stream?id=42&type=movie"},
      {"https://api.test", "42", "   ", std::nullopt, std::nullopt, plain},
      {"https://api.test", "42", "ÉPISODE", std::nullopt, std::nullopt,
       "https://api.test/api/vod/stream?id=42&type=%C3%A9pisode"},
      {"https://api.test", "42", "a&b", std::nullopt, std::nullopt, "https://api.test/api/vod/stream?id=42&type=a%26b"},
      {"https://api.test", "42", std::nullopt, ".MKV", std::nullopt, "https://api.test/api/vod/stream?id=42&ext=mkv"},
      {"https://api.test", "42", std::nullopt, "mpeg-ts", std::nullopt, plain},
      {"https://api.test", "42", std::nullopt, "m", std::nullopt, plain},
      {"https://api.test", "42", std::nullopt, "4k", std::nullopt, "https://api.test/api/vod/stream?id=42&ext=4k"},
      {"https://api.test", "42", std::nullopt, "mp4ñ", std::nullopt, "https://api.test/api/vod/stream?id=42&ext=mp4"},
      {"https://api.test", "42", std::nullopt, " m&4 ", std::nullopt, "https://api.test/api/vod/stream?id=42&ext=m4"},
      {"https://api.test", "42", std::nullopt, std::nullopt, "  A12 ", "https://api.test/api/vod/stream?id=42&seriesId=A12"},
      {"https://api.test", "42", std::nullopt, std::nullopt, "\t", plain},
      {"https://api.test", "42", "Series", "MP4", "S 1", "https://api.test/api/vod/stream?id=42&type=series&ext=mp4&seriesId=S%201"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_address(c.base, c.vod_id, c.type, c.ext, c.series), c.address) << c.address;
  }
}

// The base's trailing slash is dropped, the id is percent-encoded as one path segment, and
// desktop=1 is always appended.
TEST(StreamRules, ChannelAddressEncodesTheStreamId) {
  EXPECT_EQ(channel_address("http://localhost:3000/", "17"), "http://localhost:3000/api/xtream/url/17?desktop=1");
  EXPECT_EQ(channel_address("http://localhost:3000", "a/b c"),
            "http://localhost:3000/api/xtream/url/a%2Fb%20c?desktop=1");
}

// The extension is the lowercased text after the last dot of the URL with the query cut off, so a
// dot in the query is never used. The result is m3u8 when there is no dot, when the tail is empty,
// or, in these cases, when the tail is stream or mp4#t=10.
TEST(StreamRules, ChannelExtensionComesFromTheAddressPath) {
  struct Case {
    const char* url;
    const char* ext;
  };
  const Case cases[] = {
      {"http://cdn.test/live/17.ts?token=a.b", "ts"},
      {"http://cdn.test/live/17.M3U8", "m3u8"},
      {"http://cdn.test/live/17.stream", "m3u8"},
      {"http://cdn.test/live/17.", "m3u8"},
      {"http://cdn.test/live/17.ts#a", "ts#a"},  // a fragment stays part of it
      {"http://cdn.test/live/17.mp4#t=10", "m3u8"},
      {"http://cdn.test/live/index.m3u8?x=1.flv", "m3u8"},
      {"http://a.io/x", "io/x"},  // the host's dot counts like any other
      {"http://cdn.test/live/17", "m3u8"},
      {"http://localhost/live", "m3u8"},
      {"", "m3u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_extension(c.url), c.ext) << c.url;
}

// A code without a listed phrase, such as 599, gives the number alone.
TEST(StreamRules, StatusTextHasTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599");
}

TEST(StreamRules, DebugFormEscapesQuotesBackslashesAndControls) {
  struct Case {
    Text value;
    const char* form;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"", "Some(\"\")"},
      {"movie", "Some(\"movie\")"},
      {"a\"b\\c", "Some(\"a\\\"b\\\\c\")"},
      {"\t\r\n", "Some(\"\\t\\r\\n\")"},
      {std::string("\0\x1b\x7f", 3), "Some(\"\\0\\u{1b}\\u{7f}\")"},
      {"ñ 'x'", "Some(\"ñ 'x'\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta::text::debug_optional(c.value), c.form);
}

// Leading and trailing Unicode white space goes, including the no-break, em, ideographic and
// next-line spaces. Inner spaces stay, and an all-blank string becomes empty.
TEST(StreamRules, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {" \t\n\r\v\f x y \t", "x y"},
      {"\u00A0\u2003x\u3000\u0085", "x"},
      {"\u200Bx", "\u200Bx"},  // zero width space is no white space
      {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong blank is no blank
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta::text::trim(c.in), c.out) << c.in;
}

// A resolved stream keeps url, mode, ext in that order with quotes escaped. An error's keys come
// out sorted, so title, given before message, is written last.
TEST(StreamOutcome, RecordsKeepTheirKeyOrderAndErrorsSortTheirKeys) {
  EXPECT_EQ(stream_outcome(ResolvedStream{"http://x/\"a\".mp4", "", "mp4"}).json_text,
            R"({"url":"http://x/\"a\".mp4","mode":"","ext":"mp4"})");
  auto failed = stream_outcome(std::unexpected(StreamError{"no-url", "Error de datos", "sin URL"}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json_text, R"({"error":"no-url","message":"sin URL","title":"Error de datos"})");
}

// Invalid bytes become U+FFFD in both success and error text instead of making serialisation fail.
TEST(StreamOutcome, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  auto failed = stream_outcome(std::unexpected(StreamError{"parse-error", "Error de datos", "bad \xff byte"}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json_text, "{\"error\":\"parse-error\",\"message\":\"bad \uFFFD byte\",\"title\":\"Error de datos\"}");
  auto resolved = stream_outcome(ResolvedStream{"http://x/\xC3", "direct", "mp4"});
  EXPECT_TRUE(resolved.ok);
  EXPECT_EQ(resolved.json_text, "{\"url\":\"http://x/\uFFFD\",\"mode\":\"direct\",\"ext\":\"mp4\"}");
}

TEST(CommandOutcomeText, NoTextFailsToSerialise) {
  struct Case {
    std::string message;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"cut \xC3", "\"cut \uFFFD\""},
      {"\xff\xfe", "\"\uFFFD\uFFFD\""},
      {"nul \0 and \x01"s, "\"nul \\u0000 and \\u0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto outcome = orvanta::commands::CommandOutcome::error(c.message);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.json_text, c.expected);
    EXPECT_EQ(orvanta::commands::CommandOutcome::success(nlohmann::json{{"a", c.message}}).json_text,
              std::string("{\"a\":") + c.expected + "}");
  }
}

}  // namespace
