/*
 * Checks deserialize_viewport_input against a table of JSON texts: objects naming x, y, width and
 * height (extra keys ignored) and arrays of exactly four numbers are accepted, and every other
 * shape must fail with an error string matched word for word. Each table row holds either the
 * expected value or the expected message.
 */
#include <gtest/gtest.h>

#include "commands/player/records.h"

using orvanta::commands::player::deserialize_viewport_input;
using orvanta::commands::player::ViewportInput;

TEST(DeserializeViewportInput, AcceptsAndRejectsAsTheReaderDoes) {
  struct Case {
    const char* json;
    // Empty when the input must be rejected; error is then the exact message, and is unused for
    // accepted rows.
    std::optional<ViewportInput> value;
    const char* error;
  };
  const Case cases[] = {
      {R"({"x":1,"y":2.5,"width":300,"height":200})", ViewportInput{1, 2.5, 300, 200}, ""},
      {R"({"x":-1,"y":2,"width":3,"height":4,"extra":"ignored"})", ViewportInput{-1, 2, 3, 4}, ""},
      {R"([1,2,3,4])", ViewportInput{1, 2, 3, 4}, ""},
      {R"([1,2,3])", {}, "invalid length 3, expected struct ViewportInput with 4 elements"},
      {R"([])", {}, "invalid length 0, expected struct ViewportInput with 4 elements"},
      {R"([1,2,3,4,5])", {}, "invalid length 5, expected fewer elements in array"},
      {R"([1,"a",3])", {}, R"(invalid type: string "a", expected f64)"},
      {R"({"x":1,"y":2,"width":3})", {}, "missing field `height`"},
      {R"({"y":2,"width":3})", {}, "missing field `x`"},
      {R"({"x":"1","y":2,"width":3,"height":4})", {}, R"(invalid type: string "1", expected f64)"},
      // A bad type is reported before a missing key.
      {R"({"width":null})", {}, "invalid type: null, expected f64"},
      {R"("rect")", {}, R"(invalid type: string "rect", expected struct ViewportInput)"},
      {R"(null)", {}, "invalid type: null, expected struct ViewportInput"},
      {R"(true)", {}, "invalid type: boolean `true`, expected struct ViewportInput"},
      {R"(7)", {}, "invalid type: integer `7`, expected struct ViewportInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Every text in the table is valid JSON, so parse succeeds and only the deserializer decides
    // the outcome.
    auto result = deserialize_viewport_input(nlohmann::json::parse(c.json));
    if (c.value) {
      // ASSERT returns from the test body, so a failure here skips the remaining rows.
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}
