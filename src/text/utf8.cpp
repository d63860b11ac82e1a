/*
 * Checks and repairs UTF-8 by stepping through it with sequence_at. That function accepts only
 * shortest forms, no surrogates and nothing past U+10FFFF, and for a bad start it reports how many
 * bytes one U+FFFD replaces.
 */
#include "text/utf8.h"

#include <cstdint>

namespace orvanta::text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence at `at`, or, negated, the number of bytes of
// the invalid start to replace by one U+FFFD.
int sequence_at(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  int length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Requiring A0 or above after E0 rules out overlong forms, and a ceiling of 9F after ED rules
    // out the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF each count as one
    // bad byte.
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    std::size_t at_i = at + static_cast<std::size_t>(i);
    // A truncated or broken sequence reports how many bytes it matched: for E2 82 41 it returns
    // -2, so E2 82 becomes one U+FFFD and 41 is read next.
    if (at_i >= bytes.size()) return -i;
    std::uint8_t next = byte(at_i);
    bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return -i;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    int length = sequence_at(bytes, at);
    if (length < 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    int length = sequence_at(bytes, at);
    if (length > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      text.append(REPLACEMENT);
      at += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

}  // namespace orvanta::text
