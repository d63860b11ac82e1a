// Lowercasing with the system's invariant-locale tables (LCMapStringEx).
#include <algorithm>

#include "platform/text.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

// Fallback that lowers only A to Z and leaves every other byte as it is, so multi-byte UTF-8
// passes through unchanged.
std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  if (text.empty()) return {};
  // Very long input takes the ASCII path, so the lengths stay within the int that the system calls
  // take.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return ascii_lowercase(text);
  const int size = static_cast<int>(text.size());
  // MB_ERR_INVALID_CHARS makes the call return 0 on any invalid UTF-8, such as a lone 0xC3 byte,
  // so such text is lowered as ASCII.
  int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide_length == 0) return ascii_lowercase(text);  // not UTF-8
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_length);
  // The invariant locale gives the same result whatever the user's locale; "ÄB" becomes "äb". The
  // first call sizes the output, the second fills it.
  int lowered_length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), wide_length, nullptr, 0,
                                     nullptr, nullptr, 0);
  // A failed mapping also falls back to ASCII.
  if (lowered_length == 0) return ascii_lowercase(text);
  std::wstring lowered(static_cast<std::size_t>(lowered_length), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), wide_length, lowered.data(), lowered_length,
                nullptr, nullptr, 0);
  return win32::to_utf8(lowered);
}

}  // namespace orvanta::platform
