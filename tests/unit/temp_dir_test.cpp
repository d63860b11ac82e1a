// The private temporary directory when the usual ones cannot be trusted.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc_transport.h"
#include "platform/paths.h"
#include "support/env_override.h"
#include "unit/mpv_test_support.h"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using test_support::EnvOverride;

// Reads the mode with lstat, so a symlink's own bits are reported rather than its target's;
// masking with 07777 keeps the permission, setuid, setgid and sticky bits, and 0xffff, which no
// masked mode can equal, stands for a path that could not be read.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0xffff;
  return info.st_mode & 07777;
}

// Someone else's link where our folder would be: a fresh folder instead, the
// same one for every later user in this process.
TEST(TempDir, PreemptedFolderGivesOneFreshPrivateFolder) {
  ScratchDir tmp;
  // The folder temp_dir is expected to use under TMPDIR, named for the effective user, so uid 1000
  // gives "orvanta-1000".
  const fs::path own = tmp.path() / ("orvanta-" + std::to_string(::geteuid()));
  fs::create_directories(tmp.path() / "theirs");
  fs::create_directory_symlink(tmp.path() / "theirs", own);
  // With no runtime folder set, the base comes from TMPDIR, which is why the result's parent must
  // be tmp.path().
  EnvOverride runtime("XDG_RUNTIME_DIR", nullptr);
  EnvOverride base("TMPDIR", tmp.path().c_str());
  LogCapture log("orvanta_desktop::platform::paths");

  auto dir = platform::temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), tmp.path());
  EXPECT_NE(*dir, own);
  EXPECT_EQ(mode_of(*dir), 0700u);
  // A second call must give the same path, not make another folder.
  EXPECT_EQ(platform::temp_dir(), dir);
  EXPECT_EQ(*platform::ipc_endpoint_path("orvanta-mpv-x"), (*dir / "orvanta-mpv-x").string());
  // Nothing was created through the link in the other folder.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "theirs"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning runtime folder not usable")) << log.lines()[0];
}

TEST(TempDir, RuntimeFolderIsUsedOnlyWhenPrivate) {
  ScratchDir tmp;
  ::chmod(tmp.path().c_str(), 0700);
  EnvOverride base("TMPDIR", tmp.path().c_str());
  const fs::path own = tmp.path() / ("orvanta-" + std::to_string(::geteuid()));
  struct Case {
    const char* name;
    unsigned mode;  // 0: not made at all
    bool used;
  };
  // Only a folder with mode 0700 counts as private; 0755 and a missing folder both lead to the
  // folder under TMPDIR.
  const Case cases[] = {{"private", 0700, true}, {"open to others", 0755, false}, {"missing", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = tmp.path() / c.name;
    if (c.mode != 0) {
      fs::create_directory(runtime);
      ::chmod(runtime.c_str(), c.mode);
    }
    // Each case's override ends with its loop pass, so the next case sees only its own runtime
    // folder.
    EnvOverride env("XDG_RUNTIME_DIR", runtime.c_str());
    auto dir = platform::temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.used ? runtime : own);
  }
  // The fallback cases created the folder under TMPDIR, and it must be private.
  EXPECT_EQ(mode_of(own), 0700u);
}

}  // namespace
}  // namespace orvanta::testing
