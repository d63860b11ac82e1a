#include <windows.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

// GetEnvironmentVariableW and friends: the size first, then the text.
template <typename Read>
std::optional<std::wstring> read_sized(Read read) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = read(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(static_cast<std::size_t>(length) + 1);
  }
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  auto value = read_sized([&](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
  });
  if (!value) return std::nullopt;
  return win32::to_utf8(*value);
}

// The user's own temporary folder (%TEMP%), which Windows keeps private to
// the user. The same answer every time.
Result<std::filesystem::path> temp_dir() {
  auto folder = read_sized([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
  if (!folder || folder->empty()) return fail(fmt::format("cannot find the temporary folder: {}", win32::last_error_text()));
  std::filesystem::path dir(*folder);
  if (!dir.has_filename()) dir = dir.parent_path();  // the trailing separator
  return dir;
}

Result<std::filesystem::path> executable_dir() {
  auto exe = read_sized([](wchar_t* buffer, DWORD size) {
    DWORD length = GetModuleFileNameW(nullptr, buffer, size);
    // A cut name reports the full buffer; ask again with more room.
    return length == size ? size : length;
  });
  if (!exe) return fail(fmt::format("cannot read the program's location: {}", win32::last_error_text()));
  std::filesystem::path path(*exe);
  if (!path.has_parent_path()) return fail(fmt::format("the program's location {} has no folder", path.string()));
  return path.parent_path();
}

std::filesystem::path user_data_dir() {
  wchar_t* folder = nullptr;
  std::filesystem::path dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) dir = folder;
  CoTaskMemFree(folder);
  return dir;
}

}  // namespace orvanta::platform
