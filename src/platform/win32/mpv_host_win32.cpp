#include <fmt/format.h>

#include "platform/mpv_host.h"
#include "platform/paths.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

constexpr const char* TARGET_TRIPLE = "x86_64-pc-windows-msvc";

}  // namespace

std::string mpv_executable_name() { return "mpv.exe"; }

std::string bundled_mpv_name() { return fmt::format("mpv-{}{}", TARGET_TRIPLE, ".exe"); }

std::optional<std::string> executable_search_path() { return env_var("PATH"); }

// Semicolon-separated; double quotes group a folder that holds a semicolon
// and are removed. Empty entries are skipped, so that no player is picked
// up from wherever the program was started.
std::vector<std::filesystem::path> split_search_path(const std::string& value) {
  std::vector<std::filesystem::path> folders;
  std::string folder;
  bool quoted = false;
  auto finish = [&] {
    if (!folder.empty()) folders.emplace_back(win32::to_wide(folder));
    folder.clear();
  };
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      finish();
    } else {
      folder += c;
    }
  }
  finish();
  return folders;
}

}  // namespace orvanta::platform
