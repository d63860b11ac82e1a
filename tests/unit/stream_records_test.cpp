/*
 * Tests the strict JSON decoders for the title and channel stream replies. Each reply may be an
 * object or a fixed-length array in field order. Null counts as absent, and unknown fields are
 * ignored. Duplicate known fields, wrong types, a missing ok, trailing data and embedded NUL bytes
 * are rejected. Error text must be non-empty, valid UTF-8 and free of the JSON library's exception
 * prefix, even for huge or malformed input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/stream_records.h"
#include "text/utf8.h"

using namespace std::string_literals;

using namespace orvanta::commands::stream;

namespace {

using Text = std::optional<std::string>;

// Expected fields default to absent, so each decoding case lists only what it holds. An empty
// error_text matches any message, so failing cases without one check only that decoding failed.
struct StreamCase {
  const char* body;
  bool decodes;
  bool ok = false;
  Text url = std::nullopt;
  Text mode = std::nullopt;
  Text ext = std::nullopt;
  Text error = std::nullopt;
  const char* error_text = "";  // part of the decode error
};

// Surrounding space, tab, CR and LF are allowed, but a trailing vertical tab is not. Repeated or
// nested copies of unknown fields are ignored, even ones named like known fields. ok must be a
// real JSON boolean, and field names match case-sensitively. The array form needs exactly seven
// elements. A second value, a trailing comma, a leading byte, an empty body or an HTML page all
// fail.
TEST(StreamRecords, TitleReplyIsReadStrictly) {
  const StreamCase cases[] = {
      {R"({"ok":true,"url":"http://x/a.mp4","mode":"hls","ext":"MKV"})", true, true, "http://x/a.mp4", "hls", "MKV"},
      {" \t\r\n{\"ok\":false} \n", true, false},
      {R"({"ok":true,"url":"","mode":""})", true, true, "", ""},
      {R"({"ok":true,"url":null,"mode":null,"ext":null,"error":null})", true, true},
      {R"({"ok":true,"extra":{"ok":1,"ok":2},"more":[1,{"url":3}],"url":"u"})", true, true, "u"},
      {R"({"extra":1,"extra":2,"ok":false,"error":"gone"})", true, false, std::nullopt, std::nullopt, std::nullopt,
       "gone"},
      {R"([true,"u","direct","ts",null,null,null])", true, true, "u", "direct", "ts"},
      {R"({"ok":true,"url":"a","url":"b"})", false, false, {}, {}, {}, {}, "duplicate field `url`"},
      {R"({"ok":true,"ok":true})", false, false, {}, {}, {}, {}, "duplicate field `ok`"},
      {R"({"url":"u"})", false, false, {}, {}, {}, {}, "missing field `ok`"},
      {R"({"ok":null})", false, false, {}, {}, {}, {}, "expected a boolean"},
      {R"({"ok":"true"})", false, false, {}, {}, {}, {}, "expected a boolean"},
      {R"({"ok":1})", false, false, {}, {}, {}, {}, "expected a boolean"},
      {R"({"ok":true,"url":5})", false, false, {}, {}, {}, {}, "invalid type: integer `5`, expected a string"},
      {R"({"ok":false,"error_message":["a"]})", false, false, {}, {}, {}, {}, "expected a string"},
      {R"({"OK":true})", false, false, {}, {}, {}, {}, "missing field `ok`"},
      {R"([true,"u"])", false, false, {}, {}, {}, {}, "invalid length 2"},
      {R"([true,"u",null,null,null,null,null,null])", false, false, {}, {}, {}, {}, "invalid length 8"},
      {R"({"ok":true} {"ok":true})", false},
      {R"({"ok":true},)", false},
      {R"({"ok":true})" "\v", false},
      {"\xEF\xBB\xBF{\"ok\":true}", false},
      {"", false},
      {"<html><body>Not Found</body></html>", false},
      {"\"ok\"", false, false, {}, {}, {}, {}, "expected struct ApiStreamResponse"},
      {"null", false, false, {}, {}, {}, {}, "expected struct ApiStreamResponse"},
      {R"({"ok":true,"url":"u",})", false},
      {R"({"ok":true,"x":nul})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = decode_stream_response(c.body);
    ASSERT_EQ(reply.has_value(), c.decodes) << (reply ? "" : reply.error());
    // A failed decode must still give a non-empty message containing the expected fragment.
    if (!reply) {
      EXPECT_NE(reply.error().find(c.error_text), std::string::npos) << reply.error();
      EXPECT_FALSE(reply.error().empty());
      continue;
    }
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->url, c.url);
    EXPECT_EQ(reply->mode, c.mode);
    EXPECT_EQ(reply->ext, c.ext);
    EXPECT_EQ(reply->error, c.error);
  }
}

// Positions four to six are error, error_title and error_message, after ok, url, mode and ext.
TEST(StreamRecords, TitleReplyArrayFormKeepsFieldOrder) {
  auto reply = decode_stream_response(R"([false,null,null,null,"e","t","m"])");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error, "e");
  EXPECT_EQ(reply->error_title, "t");
  EXPECT_EQ(reply->error_message, "m");
}

// The channel reply has only url and error. Other fields, ok included, are ignored, and the array
// form needs exactly two elements.
TEST(StreamRecords, ChannelReplyIsReadStrictly) {
  struct Case {
    const char* body;
    bool decodes;
    Text url = std::nullopt;
    Text error = std::nullopt;
    const char* error_text = "";
  };
  const Case cases[] = {
      {R"({"url":"http://x/17.ts"})", true, "http://x/17.ts"},
      {R"({"url":"u","error":"ignored"})", true, "u", "ignored"},
      {R"({"error":"forbidden","ok":false,"error_title":"x"})", true, std::nullopt, "forbidden"},
      {R"({})", true},
      {R"({"url":null})", true},
      {R"(["u",null])", true, "u"},
      {R"(["u"])", false, {}, {}, "invalid length 1, expected struct ApiChannelResponse with 2 elements"},
      {R"({"url":"a","url":"a"})", false, {}, {}, "duplicate field `url`"},
      {R"({"url":true})", false, {}, {}, "invalid type: boolean `true`, expected a string"},
      {"7", false, {}, {}, "invalid type: integer `7`, expected struct ApiChannelResponse"},
      {"", false},
      {R"({"url":"u"}x)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = decode_channel_response(c.body);
    ASSERT_EQ(reply.has_value(), c.decodes) << (reply ? "" : reply.error());
    if (!reply) {
      EXPECT_NE(reply.error().find(c.error_text), std::string::npos) << reply.error();
      continue;
    }
    EXPECT_EQ(reply->url, c.url);
    EXPECT_EQ(reply->error, c.error);
  }
}

// The s suffix keeps the NUL bytes inside each string. These bodies check that the decoders read
// the whole length and reject a NUL before, inside or after the value.
TEST(StreamRecords, NothingButWhiteSpaceFollowsTheValue) {
  const std::string bodies[] = {
      "{\"ok\":true,\"url\":\"http://x/a.mp4\"}\0<html>oops</html>"s,
      "{\"ok\":true,\"url\":\"http://x/a.mp4\"}\0"s,
      "{\"ok\":true,\"url\":\"a\0b\"}"s,
      "\0{\"ok\":true}"s,
      "{\"ok\":true} \n\0"s,
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto title = decode_stream_response(body);
    // The streamed message is evaluated only when the expectation fails, so title is dereferenced
    // only when it holds a value.
    EXPECT_FALSE(title) << title->url.value_or("(no url)");
    auto channel = decode_channel_response(body);
    EXPECT_FALSE(channel) << channel->url.value_or("(no url)");
  }
}

// Each body breaks off or goes wrong inside a string or bare word, where an error text could quote
// partial or invalid bytes. The message must still be valid UTF-8 and must not carry the library's
// exception prefix.
TEST(StreamRecords, DecodeErrorIsValidUtf8WithoutTheReaderPrefix) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"an unterminated long string", "{\"ok\":true,\"url\":\"" + std::string(1'000'000, 'a')},
      {"a Latin-1 byte in a string", "{\"ok\":true,\"url\":\"\xff\"}"},
      {"a character cut short", "{\"ok\":true,\"url\":\"\xC3\"}"},
      {"a bare word cut inside a character", "\xC3\xA9t\xC3\xA9"},
      {"a long wrong string", "{\"ok\":\"" + std::string(1'000'000, 'b') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = decode_stream_response(c.body);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(orvanta::text::is_valid_utf8(reply.error())) << reply.error();
    EXPECT_EQ(reply.error().find("[json.exception"), std::string::npos) << reply.error();
  }
}

}  // namespace
