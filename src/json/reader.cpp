/*
 * Wraps nlohmann parsing so that it returns a Result instead of throwing, and turns its failures
 * into short UTF-8 texts. parse_text refuses a NUL byte before parsing. The reader's exceptions go
 * through reader_text, which strips the exception id and passes the rest to excerpt.
 */
#include "json/reader.h"

#include <fmt/format.h>

#include "text/utf8.h"

namespace orvanta::json {

std::string excerpt(std::string_view text) {
  // A text of exactly the limit is kept whole, with no ellipsis.
  if (text.size() <= READER_TEXT_LIMIT) return text::utf8_lossy(text);
  // A character cut at the limit becomes one U+FFFD.
  return text::utf8_lossy(text.substr(0, READER_TEXT_LIMIT)) + "\u2026";
}

std::string reader_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  // The prefix is removed only when the message starts with the id and contains "] "; otherwise
  // the whole message is kept.
  if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string_view::npos) {
    text.remove_prefix(end + 2);
  }
  return excerpt(text);
}

Result<nlohmann::json> parse_text(std::string_view text, nlohmann::json::parser_callback_t callback) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    // The position is one-based: a NUL as the first byte is reported at byte 1.
    return fail(fmt::format("syntax error at byte {}: a NUL byte is not JSON text", nul + 1));
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end(), std::move(callback));
  } catch (const nlohmann::json::exception& error) {
    return fail(reader_text(error));
  }
}

}  // namespace orvanta::json
