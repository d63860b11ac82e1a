/*
 * Renders text as a quoted, backslash-escaped form for log lines, and debug_optional wraps that
 * form in Some(...) or gives None.
 */
#include "text/debug_form.h"

#include <fmt/format.h>

namespace orvanta::text {
namespace {

// U+0080 to U+009F, the C1 controls, are written 0xC2 0x80 to 0xC2 0x9F.
bool is_c1_control(std::string_view text, std::size_t at) {
  // Both bytes must be present, so a lone 0xC2 at the end does not match and is copied unchanged.
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (is_c1_control(text, at)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++at]));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

}  // namespace orvanta::text
