/*
 * Converts between UTF-8 and UTF-16 for the Windows calls and turns system error codes into
 * readable text. Each conversion first asks for the needed length, then converts into a buffer of
 * exactly that size.
 */
#include "platform/win32/strings_win32.h"

#include <fmt/format.h>

namespace orvanta::platform::win32 {

std::wstring to_wide(std::string_view text) {
  // Empty input returns early, because the length query would give 0.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The returned length excludes the terminator; on failure it is 0 and the buffer stays null,
  // which leaves an empty message.
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, as in "Access is denied.\r\n", and the trailing line
  // break and spaces are trimmed here.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  // Codes without a system message give only the number, in the form "os error {code}".
  if (message.empty()) return fmt::format("os error {}", code);
  return fmt::format("{} (os error {})", to_utf8(message), code);
}

}  // namespace orvanta::platform::win32
