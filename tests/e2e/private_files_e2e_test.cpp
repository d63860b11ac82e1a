// Where the client keeps what is the user's alone: the web view's data (the
// session cookie among it) and the runtime folder of its sockets and logs.

#include <sys/stat.h>

#include "config/app_context.h"
#include "e2e/harness.h"

using e2e::wait_until;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0xffff;
  return info.st_mode & 07777;
}

std::size_t count_reports(e2e::DemoService& service, const std::string& name) {
  std::size_t count = 0;
  for (const auto& entry : service.reports()) {
    if (entry.is_object() && entry.value("name", "") == name) ++count;
  }
  return count;
}

}  // namespace

TEST(PrivateFilesEndToEnd, WebDataIsTheUsersAlone) {
  e2e::TempDir dir;
  // A folder left open by an earlier version is closed.
  const fs::path data = dir.path() / "data" / orvanta::config::built_in_identity().identifier;
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);
  e2e::Display display(dir.path());
  e2e::DemoService service(dir.path(), "idle");
  e2e::Client client(dir.path(), display.name());
  ASSERT_TRUE(service.report("ready")) << client.log();

  EXPECT_TRUE(wait_until([&] { return fs::exists(data / "cookies.sqlite"); })) << client.log();
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "cookies.sqlite") & 077, 0u);
  EXPECT_TRUE(client.process().running());
}

// A runtime folder that is missing, open to others or taken by someone else
// never stops the start: the client falls back to a fresh folder of its own.
TEST(PrivateFilesEndToEnd, UnusableRuntimeFolderFallsBack) {
  e2e::TempDir dir;
  e2e::Display display(dir.path());
  e2e::DemoService service(dir.path(), "idle");
  const std::string own_name = "orvanta-" + std::to_string(::geteuid());

  struct Case {
    const char* name;
    std::function<void(const fs::path& tmp, const fs::path& runtime)> prepare;
    bool runtime_set;
  };
  const Case cases[] = {
      {"unset, the folder under TMPDIR is a link elsewhere",
       [&](const fs::path& tmp, const fs::path&) { fs::create_directory_symlink(tmp / "elsewhere", tmp / own_name); },
       false},
      {"unset, the folder under TMPDIR is open to all",
       [&](const fs::path& tmp, const fs::path&) {
         fs::create_directory(tmp / own_name);
         ::chmod((tmp / own_name).c_str(), 0777);
       },
       false},
      {"set to a missing folder, the folder under TMPDIR a link", [&](const fs::path& tmp, const fs::path&) {
         fs::create_directory_symlink(tmp / "elsewhere", tmp / own_name);
       }, true},
      {"set to a folder open to others", [&](const fs::path&, const fs::path& runtime) {
         fs::create_directory(runtime);
         ::chmod(runtime.c_str(), 0755);
       }, true},
  };
  std::size_t started = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = dir.path() / ("client-" + std::to_string(started));
    const fs::path tmp = home / "tmp";
    const fs::path runtime = home / "runtime-dir";
    fs::create_directories(tmp / "elsewhere");
    ::chmod(tmp.c_str(), 0700);
    c.prepare(tmp, runtime);
    e2e::Client client(home, display.name(), {},
                       {{"TMPDIR", tmp.string()}, {"XDG_RUNTIME_DIR", c.runtime_set ? runtime.string() : ""}});
    ++started;
    EXPECT_TRUE(wait_until([&] { return count_reports(service, "ready") == started || !client.process().running(); },
                           std::chrono::seconds(60)));
    ASSERT_TRUE(client.process().running()) << client.log();
    EXPECT_EQ(count_reports(service, "ready"), started) << client.log();
    EXPECT_NE(client.log().find("runtime folder not usable"), std::string::npos) << client.log();
    // Nothing went where the link points.
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    client.process().stop();
  }
}
