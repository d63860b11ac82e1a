/*
 * Tests build_command, which maps an action name and an optional value to an mpv JSON IPC request.
 * Also tests parse_reply, which takes the bytes read back from mpv and returns the JSON value of
 * the last non-blank line. Both return a Result whose error is text. A parse error is kept valid
 * UTF-8 so it can travel on as JSON. The reader's own part of the error is bounded, and the raw
 * line follows it in full.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "mpv/ipc.h"
#include "text/utf8.h"

using namespace std::string_literals;

namespace orvanta::mpv {
namespace {

// Missing values take each action's default: seek 0, volume 100, track 1, percent-pos, and {} for
// episode data. Given values are passed on as strings untouched, so " 80 " keeps its spaces.
// Actions without a value ignore one given to them (sub-off, quit). Episode data is sent as one
// JSON string, so its quotes are escaped.
TEST(MpvBuildCommand, ActionTable) {
  struct Case {
    const char* action;
    std::optional<std::string> value;
    const char* expected;  // the request's compact JSON
  };
  const Case cases[] = {
      {"pause", std::nullopt, R"({"command":["set_property","pause",true]})"},
      {"resume", std::nullopt, R"({"command":["set_property","pause",false]})"},
      {"toggle-pause", std::nullopt, R"({"command":["cycle","pause"]})"},
      {"seek", std::nullopt, R"({"command":["seek","0","absolute"]})"},
      {"seek", "12.5", R"({"command":["seek","12.5","absolute"]})"},
      {"seek-relative", std::nullopt, R"({"command":["seek","0","relative"]})"},
      {"seek-relative", "-10", R"({"command":["seek","-10","relative"]})"},
      {"volume", std::nullopt, R"({"command":["set_property","volume","100"]})"},
      {"volume", "80", R"({"command":["set_property","volume","80"]})"},
      {"volume", " 80 ", R"({"command":["set_property","volume"," 80 "]})"},
      {"mute", std::nullopt, R"({"command":["cycle","mute"]})"},
      {"fullscreen", std::nullopt, R"({"command":["cycle","fullscreen"]})"},
      {"sub-off", "3", R"({"command":["set_property","sid","no"]})"},
      {"sub-track", std::nullopt, R"({"command":["set_property","sid","1"]})"},
      {"sub-track", "2", R"({"command":["set_property","sid","2"]})"},
      {"audio-track", std::nullopt, R"({"command":["set_property","aid","1"]})"},
      {"get-pause", std::nullopt, R"({"command":["get_property","pause"]})"},
      {"get-property", std::nullopt, R"({"command":["get_property","percent-pos"]})"},
      {"get-property", "pause", R"({"command":["get_property","pause"]})"},
      {"get-tracks", std::nullopt, R"({"command":["get_property","track-list"]})"},
      {"get-time-pos", std::nullopt, R"({"command":["get_property","time-pos"]})"},
      {"get-duration", std::nullopt, R"({"command":["get_property","duration"]})"},
      {"quit", "ignored", R"({"command":["quit"]})"},
      {"open-selector", std::nullopt, R"({"command":["script-message-to","orvanta_select","open"]})"},
      {"close-selector", std::nullopt, R"({"command":["script-message-to","orvanta_select","close"]})"},
      {"show-back-arrow", std::nullopt, R"({"command":["script-message-to","orvanta_back","show"]})"},
      {"hide-back-arrow", std::nullopt, R"({"command":["script-message-to","orvanta_back","hide"]})"},
      {"send-episode-data", std::nullopt,
       R"({"command":["script-message-to","orvanta_episodes","episode-data","{}"]})"},
      {"send-episode-data", R"({"a":1})",
       R"({"command":["script-message-to","orvanta_episodes","episode-data","{\"a\":1}"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.value.value_or("(none)"));
    auto request = build_command(c.action, c.value);
    ASSERT_TRUE(request) << request.error();
    // dump() without indent gives compact JSON, compared byte for byte.
    EXPECT_EQ(request->dump(), c.expected);
  }
}

// Only exact names are known: a case change, a surrounding space, an empty name or an unknown word
// all fail, and the action is appended unchanged to the error.
TEST(MpvBuildCommand, UnknownActionsAreNamed) {
  for (const char* action : {"Pause", " pause", "pause ", "", "stop"}) {
    auto request = build_command(action, std::nullopt);
    ASSERT_FALSE(request) << action;
    EXPECT_EQ(request.error(), std::string("Unknown mpv command: ") + action);
  }
}

// No bytes at all give {"status":"ok"}, while only blank lines give {}. Event lines before the
// reply are ignored, and trailing CR and blank lines are skipped. The last line needs no line
// feed, and mpv's own error reply is a value, not a failure. An invalid byte is replaced by
// U+FFFD.
TEST(MpvParseReply, LastNonBlankLine) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;  // the value's compact JSON
  };
  const Case cases[] = {
      {"no bytes", "", R"({"status":"ok"})"},
      {"one reply", "{\"data\":false,\"error\":\"success\"}\n", R"({"data":false,"error":"success"})"},
      {"event line first", "{\"event\":\"pause\"}\n{\"data\":1,\"error\":\"success\"}\n",
       R"({"data":1,"error":"success"})"},
      {"blank lines after", "{\"data\":2}\r\n  \n\t\n", R"({"data":2})"},
      {"only blanks", "\n \n\r\n", "{}"},
      {"last line without line feed", "{\"a\":1}\n{\"b\":2}", R"({"b":2})"},
      {"mpv's own failure is a value", "{\"error\":\"property unavailable\"}\n",
       R"({"error":"property unavailable"})"},
      {"invalid UTF-8 replaced", "{\"data\":\"a\xff" "b\"}\n", "{\"data\":\"a\xEF\xBF\xBD" "b\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = parse_reply(c.bytes);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.expected);
  }
}

// The same white space as every other trim in the program: a line of
// no-break or ideographic spaces after the reply is blank as well.
TEST(MpvParseReply, UnicodeWhiteSpaceLinesAreBlankToo) {
  // Lines made only of no-break space, ideographic space, CR or U+2028 count as blank, so the
  // reply before them is returned.
  auto reply = parse_reply("{\"data\":3}\n\u00A0\u3000\r\n\u2028\n");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"data":3})");
}

TEST(MpvParseReply, ParseErrorCarriesTheRawLine) {
  // Only the last non-blank line is parsed, so the event line is absent from the error, and the
  // raw line is quoted without its CR.
  auto reply = parse_reply("{\"event\":\"idle\"}\n{\"data\":tru\r\n");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("JSON parse error: ")) << reply.error();
  EXPECT_TRUE(reply.error().ends_with(" \u2014 raw: {\"data\":tru")) << reply.error();
}

// A NUL byte after the value or inside a string, and any text after the value, make the parse fail
// instead of being dropped.
TEST(MpvParseReply, NothingMayFollowTheValueButWhiteSpace) {
  const std::string cases[] = {
      "{\"error\":\"success\"}\0garbage\n"s,
      "{\"data\":1}\0\n"s,
      "{\"data\":\"a\0b\"}"s,
      "\0"s,
      "{\"data\":1} x"s,
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    auto reply = parse_reply(bytes);
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_TRUE(reply.error().starts_with("JSON parse error: ")) << reply.error();
  }
}

// The cases cut a two-byte character or run a string on for 30000 bytes; the error must still be
// valid UTF-8 in each.
TEST(MpvParseReply, ParseErrorIsValidUtf8AndShort) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"an unquoted word", "\xC3\xA9t\xC3\xA9"},
      {"a reply cut inside a string", "{\"data\":\"\xC3\xA9t\xC3"},
      {"a long unterminated string", "{\"data\":\"" + std::string(30000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = parse_reply(c.bytes);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(text::is_valid_utf8(reply.error())) << reply.error();
    // The reader's own part is cut; the raw line follows it whole.
    auto dash = reply.error().find(" \u2014 raw: ");
    ASSERT_NE(dash, std::string::npos);
    // In the long case the reader's text is cut so that the dash falls within the prefix length,
    // the limit and 3 bytes, while the raw line after it keeps all its bytes.
    EXPECT_LE(dash, std::string("JSON parse error: ").size() + json::READER_TEXT_LIMIT + 3) << reply.error();
    // nlohmann's dump throws on invalid UTF-8 by default, so this confirms the error can be sent
    // on inside JSON.
    EXPECT_NO_THROW(nlohmann::json(reply.error()).dump());
  }
}

}  // namespace
}  // namespace orvanta::mpv
