#include "commands/stream_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "platform/text.h"
#include "text/debug_form.h"

namespace orvanta::commands::stream {
namespace {

// The code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> WHITE_SPACE = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t code_point) {
  return std::find(WHITE_SPACE.begin(), WHITE_SPACE.end(), code_point) != WHITE_SPACE.end();
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of one UTF-8 sequence; U+FFFD for a malformed or overlong
// one, which is never white space.
char32_t decode(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1 && byte(0) < 0x80) return byte(0);
  if (sequence.size() == 2 && byte(0) >= 0xC2 && byte(0) < 0xE0) {
    return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if (sequence.size() == 3 && (byte(0) & 0xF0) == 0xE0) {
    char32_t code_point = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (code_point >= 0x800) return code_point;
  }
  return 0xFFFD;  // no white space needs four bytes
}

// Length of the UTF-8 sequence that starts at text[0].
std::size_t leading_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && is_continuation(static_cast<unsigned char>(text[length]))) ++length;
  return length;
}

// Length of the UTF-8 sequence that ends at the text's last byte.
std::size_t trailing_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 &&
         is_continuation(static_cast<unsigned char>(text[text.size() - length]))) {
    ++length;
  }
  return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = leading_length(text);
    if (!is_white_space(decode(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t length = trailing_length(text);
    if (!is_white_space(decode(text.substr(text.size() - length)))) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string to_lower(std::string_view text) { return platform::unicode_lowercase(text); }

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string debug_form(const std::optional<std::string>& value) { return text::debug_optional(value); }

}  // namespace orvanta::commands::stream
