#include <cstdlib>

#include <fmt/format.h>

#include "platform/mpv_host.h"

namespace orvanta::platform {
namespace {

#if defined(__x86_64__)
constexpr const char* TARGET_TRIPLE = "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* TARGET_TRIPLE = "aarch64-unknown-linux-gnu";
#else
#error "unknown target triple"
#endif

}  // namespace

std::string mpv_executable_name() { return "mpv"; }

std::string bundled_mpv_name() { return fmt::format("mpv-{}{}", TARGET_TRIPLE, ""); }

std::optional<std::string> executable_search_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Colon-separated. Empty entries would mean the working directory; they are
// skipped so that no player is picked up from wherever the program was started.
std::vector<std::filesystem::path> split_search_path(const std::string& value) {
  std::vector<std::filesystem::path> folders;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find(':', start);
    std::string folder = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty()) folders.emplace_back(folder);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

}  // namespace orvanta::platform
