// The episode choice as the page reads it: files that the player-side script
// leaves in the client's private runtime folder, the newest one consumed first.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "e2e/player_harness.h"

using e2e::PlayerSession;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A choice file with a given modification time (seconds since 1970).
std::filesystem::path write_choice(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& content, time_t modified) {
  std::filesystem::path path = folder / name;
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before its times are set; writing after the times were set would move the modification time to
  // the present.
  std::ofstream(path, std::ios::binary) << content;
  // Access and modification times both get the given second with zero nanoseconds, so a modified
  // value of 0 stamps the file at the epoch.
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  return path;
}

// Names in the folder in the order the directory listing gives them.
std::vector<std::string> listing_order(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list; readdir also yields "." and "..", so
  // callers filter the names.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

json selection(PlayerSession& s) { return s.pilot.call("get_episode_selection"); }

TEST(PlayerEpisodeEndToEnd, NewestChoiceFirstThenTheOthersThenNothing) {
  PlayerSession s;
  const auto runtime = s.dir() / "runtime";
  const time_t now = ::time(nullptr);
  // The older choice is 600 s old and the newer 60 s old, so the newer one must be read first.
  auto older = write_choice(runtime, "orvanta-mpv-aaaa-episode-select.json", R"({"id":"e1"})", now - 600);
  auto newer = write_choice(runtime, "orvanta-mpv-bbbb-episode-select.json", R"({"id":"e2"})", now - 60);
  // Not choices: another suffix, another prefix, and a time at the epoch.
  write_choice(runtime, "orvanta-mpv-cccc-episode-select.json.part", R"({"id":"partial"})", now);
  write_choice(runtime, "other-episode-select.json", R"({"id":"other"})", now);
  auto epoch = write_choice(runtime, "orvanta-mpv-dddd-episode-select.json", R"({"id":"epoch"})", 0);

  // The first read returns the newest file and deletes it, while the older file stays for the next
  // read.
  json first = selection(s);
  EXPECT_EQ(first["value"], R"({"id":"e2"})") << first.dump();
  EXPECT_FALSE(std::filesystem::exists(newer));
  EXPECT_TRUE(std::filesystem::exists(older));
  EXPECT_EQ(selection(s)["value"], R"({"id":"e1"})");
  // The third read gives null: the .part file, the other prefix and the epoch-stamped file are all
  // passed over, and the epoch file is left in place.
  EXPECT_EQ(selection(s)["value"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(epoch));
  EXPECT_NE(s.log().find("Read episode selection from: " + newer.string()), std::string::npos) << s.log();
}

TEST(PlayerEpisodeEndToEnd, EqualTimesGiveTheFirstListed) {
  PlayerSession s;
  const auto runtime = s.dir() / "runtime";
  // All four files share one time 30 s back, so only the listing order can decide which is read
  // first.
  const time_t when = ::time(nullptr) - 30;
  std::vector<std::string> names;
  for (const char* id : {"1111", "2222", "3333", "4444"}) {
    names.push_back(std::string("orvanta-mpv-") + id + "-episode-select.json");
    write_choice(runtime, names.back(), std::string("\"") + id + "\"", when);
  }
  std::vector<std::string> listed;
  // Only the four choice names are kept, in readdir order, dropping "." and ".." and anything else
  // in the folder.
  for (const auto& name : listing_order(runtime)) {
    if (std::find(names.begin(), names.end(), name) != names.end()) listed.push_back(name);
  }
  ASSERT_EQ(listed.size(), names.size());
  for (const auto& name : listed) {
    SCOPED_TRACE(name);
    // The id is the four characters after the prefix, so "orvanta-mpv-3333-episode-select.json"
    // gives "3333", and that read should return the quoted id written into it.
    const std::string id = name.substr(std::string("orvanta-mpv-").size(), 4);
    EXPECT_EQ(selection(s)["value"], "\"" + id + "\"");
  }
  EXPECT_EQ(selection(s)["value"], nullptr);
}

TEST(PlayerEpisodeEndToEnd, ChoiceThatIsNotUtf8FailsAndStays) {
  PlayerSession s;
  const auto runtime = s.dir() / "runtime";
  const time_t now = ::time(nullptr);
  write_choice(runtime, "orvanta-mpv-aaaa-episode-select.json", R"({"id":"e1"})", now - 600);
  auto broken = write_choice(runtime, "orvanta-mpv-bbbb-episode-select.json", "{\"id\":\"\xff\xfe\"}", now - 60);
  // Both reads fail and the file stays, so a failed read neither deletes it nor falls back to the
  // older e1 file.
  for (int i = 0; i < 2; ++i) {
    json answer = selection(s);
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Failed to read episode selection: ")) << answer.dump();
    EXPECT_TRUE(std::filesystem::exists(broken));
  }
  // A newer choice is read past it.
  write_choice(runtime, "orvanta-mpv-cccc-episode-select.json", R"({"id":"e3"})", now);
  // The new file, stamped now, is newer than the broken one, so it is read first.
  EXPECT_EQ(selection(s)["value"], R"({"id":"e3"})");
}

}  // namespace
