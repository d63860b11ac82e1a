#pragma once
// Reading JSON text with nlohmann's reader, and the reader's own wording of
// a failure as a short, valid UTF-8 text for logs and decode errors.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace orvanta::json {

// The longest reader text kept; its excerpt of the input can be as long as
// the input.
inline constexpr std::size_t READER_TEXT_LIMIT = 200;

// The text cut to READER_TEXT_LIMIT bytes, each invalid UTF-8 sequence
// replaced by U+FFFD.
std::string excerpt(std::string_view text);

// The reader's message without its "[json.exception...] " prefix, as an excerpt.
std::string reader_text(const nlohmann::json::exception& error);

// One JSON value with only white space around it. A raw 0x00 byte is never
// part of JSON text: the reader would take it for the end of the input and
// ignore what follows, so it is refused here. Exceptions other than the
// reader's own (thrown by the callback) pass through.
Result<nlohmann::json> parse_text(std::string_view text, nlohmann::json::parser_callback_t callback = nullptr);

}  // namespace orvanta::json
