#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/paths.h"

namespace orvanta::platform {

std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

namespace {

// A directory that only this user can reach: owned by us, not a link, no
// access for group or others.
Result<void> check_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) {
    return fail(fmt::format("cannot inspect {}: {}", dir.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a directory", dir.string()));
  if (info.st_uid != geteuid()) return fail(fmt::format("{} is not owned by this user", dir.string()));
  if ((info.st_mode & 077) != 0) return fail(fmt::format("{} is reachable by other users", dir.string()));
  return {};
}

}  // namespace

Result<std::filesystem::path> temp_dir() {
  if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::filesystem::path dir(*runtime);
    if (auto checked = check_private_dir(dir); !checked) return fail(checked.error());
    return dir;
  }
  std::filesystem::path dir = fmt::format("/tmp/orvanta-{}", geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  }
  if (auto checked = check_private_dir(dir); !checked) return fail(checked.error());
  return dir;
}

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path user_data_dir() {
  return std::filesystem::path(g_get_user_data_dir());
}

}  // namespace orvanta::platform
