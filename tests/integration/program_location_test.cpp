// A program whose location cannot be read: the working directory never
// stands in for it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "mpv/config.h"
#include "mpv/process.h"
#include "platform/paths.h"
#include "unit/mpv_test_support.h"

namespace orvanta::testing {
namespace {

// Writes the text and reports whether the flush succeeded. For the /proc/self files below, a
// refused write only shows up as a failed flush.
bool write_text(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

// In a mount namespace of its own, hides /proc (and so /proc/self/exe).
bool hide_proc() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Root can make a mount namespace directly. Any other user first needs a user namespace of its
  // own, in which it is root and may mount.
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The kernel takes an unprivileged gid_map only after setgroups is set to deny, so that write
    // comes first. Each map puts the caller's real id at 0 inside.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  // Making / recursively private keeps the next mount inside this namespace. The empty tmpfs over
  // /proc then takes away /proc/self/exe.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

TEST(ProgramLocation, UnknownLocationIsAnErrorNotTheWorkingDirectory) {
  ScratchDir cwd;
  auto planted = cwd.write("mpv", "#!/bin/sh\ntouch \"$0.ran\"\n");
  ::chmod(planted.c_str(), 0755);
  cwd.write("resources/mpv/portable_config/mpv.conf", "");

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Only the forked child loses /proc and changes directory. It reports three lines through the
  // pipe: the program folder, the spawn outcome and the config folder.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    std::string report;
    if (!hide_proc() || ::chdir(cwd.path().c_str()) != 0) {
      report = "no namespace";
    } else {
      auto dir = platform::executable_dir();
      auto child = mpv::spawn_mpv(mpv::platform_player_paths(), {"av://lavfi:testsrc"});
      auto config = mpv::find_config_dir(mpv::platform_player_paths());
      report = (dir ? "folder " + dir->string() : "error") + "\n" + (child ? "spawned" : child.error()) + "\n" +
               (config ? config->string() : "no config-dir");
    }
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // When namespaces are not allowed here, the probe reports this and the test is skipped rather
  // than failed.
  if (report == "no namespace") GTEST_SKIP() << "cannot make a mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe ended with status " << status;

  EXPECT_EQ(report,
            "error\n"
            "Cannot resolve resource dir: cannot read the program's location: No such file or directory\n"
            "no config-dir");
  // No marker file proves the planted script in the working directory was never started.
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "mpv.ran"));
}

}  // namespace
}  // namespace orvanta::testing
