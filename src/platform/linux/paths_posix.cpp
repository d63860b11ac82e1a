#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "log.h"
#include "platform/paths.h"

namespace orvanta::platform {

std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

namespace {

const std::string TARGET = "orvanta_desktop::platform::paths";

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

Result<std::filesystem::path> runtime_dir_from_env() {
  auto runtime = env_var("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return fail("XDG_RUNTIME_DIR is not set");
  std::filesystem::path dir(*runtime);
  if (auto checked = check_private_dir(dir); !checked) return fail(checked.error());
  return dir;
}

// The user's own folder under the system's temporary folder. Anyone may have
// created that name first, so it counts only when it checks out as ours.
Result<std::filesystem::path> named_temp_dir(const std::filesystem::path& base) {
  std::filesystem::path dir = base / fmt::format("orvanta-{}", geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  }
  if (auto checked = check_private_dir(dir); !checked) return fail(checked.error());
  return dir;
}

// A fresh folder that nobody could have prepared for us.
Result<std::filesystem::path> fresh_temp_dir(const std::filesystem::path& base) {
  std::string pattern = (base / fmt::format("orvanta-{}-XXXXXX", geteuid())).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return fail(fmt::format("cannot create a folder in {}: {}", base.string(), std::strerror(errno)));
  }
  return std::filesystem::path(pattern);
}

Result<std::filesystem::path> choose_temp_dir(const std::filesystem::path& base) {
  auto runtime = runtime_dir_from_env();
  if (runtime) return runtime;
  auto named = named_temp_dir(base);
  if (named) {
    if (env_var("XDG_RUNTIME_DIR").value_or("").empty()) return named;
    log::logger(TARGET)->warn("runtime folder not usable ({}); using {}", runtime.error(), named->string());
    return named;
  }
  auto fresh = fresh_temp_dir(base);
  if (!fresh) return fail(fmt::format("{}; {}; {}", runtime.error(), named.error(), fresh.error()));
  log::logger(TARGET)->warn("runtime folder not usable ({}; {}); using {}", runtime.error(), named.error(),
                            fresh->string());
  return fresh;
}

}  // namespace

Result<std::filesystem::path> temp_dir() {
  // Every user of the folder (mpv's endpoint, its logs, the single-instance
  // socket) must agree on it, and a fresh folder is made once: one answer
  // per environment, which is one per process outside of tests.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, Result<std::filesystem::path>> answers;
  auto base = env_var("TMPDIR").value_or("");
  if (base.empty()) base = "/tmp";
  std::pair key{env_var("XDG_RUNTIME_DIR").value_or(""), base};
  std::lock_guard lock(mutex);
  auto found = answers.find(key);
  if (found == answers.end()) found = answers.emplace(key, choose_temp_dir(base)).first;
  return found->second;
}

Result<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(fmt::format("cannot read the program's location: {}", error.message()));
  if (!exe.has_parent_path()) return fail(fmt::format("the program's location {} has no folder", exe.string()));
  return exe.parent_path();
}

std::filesystem::path user_data_dir() {
  return std::filesystem::path(g_get_user_data_dir());
}

}  // namespace orvanta::platform
