// The installer in a fresh Wine prefix: a silent install puts the program,
// its shortcut and the orvanta: scheme in place; links opened through the
// shell start the installed program, or reach the copy that runs; a silent
// uninstall takes all of it away again and nothing of the user's. The cases
// run in this order, in one process (in-fresh-prefix.sh).
#include "program_harness.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "config/app_context.h"

namespace program_test {
namespace {

const fs::path INSTALLER = INSTALLER_EXE;
const std::wstring SCHEME_KEY = L"Software\\Classes\\orvanta";
const std::wstring UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + wide(ORVANTA_APP_IDENTIFIER);

fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &path);
  fs::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

fs::path install_dir() { return known_folder(FOLDERID_LocalAppData) / "Programs" / "Orvanta"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / "Orvanta.lnk"; }
fs::path scratch() { return fs::path(ORVANTA_BINARY_DIR) / "installer-run"; }

// A value of the user's registry, if there is one.
std::optional<std::wstring> user_value(const std::wstring& key, const std::wstring& name) {
  wchar_t value[4096];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, nullptr,
                   value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}
bool user_key_exists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

// A string of an executable's version resource (language-neutral, UTF-16).
std::wstring version_string(const fs::path& file, const std::wstring& name) {
  DWORD ignored = 0;
  std::vector<char> data(GetFileVersionInfoSizeW(file.wstring().c_str(), &ignored));
  if (data.empty() || !GetFileVersionInfoW(file.wstring().c_str(), 0, static_cast<DWORD>(data.size()), data.data())) {
    return L"";
  }
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return L"";
  return std::wstring(value, length - 1);
}

// A system program run to its end, with what it printed.
struct Ran {
  std::optional<DWORD> status;
  std::string output;
};
Ran run(const fs::path& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout = 120s) {
  // A file of its own each time: system processes that a command wakes
  // inherit its output and keep it open.
  static int runs = 0;
  fs::create_directories(scratch());
  const fs::path output = scratch() / ("command-" + std::to_string(++runs) + ".txt");
  Process process(program, args, output, {}, scratch());
  Ran ran;
  ran.status = process.wait(timeout);
  ran.output = read_file(output);
  return ran;
}
fs::path system_program(const std::string& name) { return known_folder(FOLDERID_System) / name; }

std::vector<DWORD> programs() { return processes_in(install_dir(), L"orvanta-desktop.exe"); }
std::vector<DWORD> players() { return processes_in(install_dir() / "binaries", L"mpv.exe"); }

// What a failed case left running does not hold the next case's files.
struct EndLeftovers {
  ~EndLeftovers() {
    for (DWORD pid : programs()) end(pid);
    for (DWORD pid : players()) end(pid);
  }
  static void end(DWORD pid) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
  }
};

// The stand-in's page and record, shared by the copies that the shell starts:
// they get this process's environment.
struct Page {
  fs::path dir = scratch() / "page";
  mutable int next_id = 1;
  Page() {
    fs::create_directories(dir);
    std::ofstream(dir / "script.jsonl").close();
    SetEnvironmentVariableW(L"ORVANTA_STAND_IN_SCRIPT", (dir / "script.jsonl").wstring().c_str());
    SetEnvironmentVariableW(L"ORVANTA_STAND_IN_RECORD", (dir / "record.jsonl").wstring().c_str());
    SetEnvironmentVariableW(L"ORVANTA_NO_DIALOGS", L"1");
    SetEnvironmentVariableW(L"FAKE_MPV_FLAGS", L"--fake-child-window");
  }
  void play(const std::vector<json>& steps) const {
    std::ofstream script(dir / "script.jsonl", std::ios::app | std::ios::binary);
    for (const auto& step : steps) script << step.dump() << "\n";
  }
  std::vector<json> recorded(const std::string& name) const {
    std::vector<json> found;
    std::istringstream lines(read_file(dir / "record.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      auto event = json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == name) found.push_back(std::move(event));
    }
    return found;
  }
  // The answer the program posted for call `id`.
  std::optional<json> answer(int id) const {
    std::optional<json> found;
    wait_until([&] {
      for (const auto& posted : recorded("posted")) {
        auto message = json::parse(posted.value("message", ""), nullptr, false);
        if (message.is_object() && message.value("id", -1) == id) found = message;
      }
      return found.has_value();
    });
    return found;
  }
  // The title of what plays, as get_player_status tells it once it runs.
  std::string playing_title() const {
    const int id = next_id++;
    play({message_from(SERVICE_PAGE, call(id, "get_player_status"))});
    auto status = answer(id);
    if (!status || (*status)["value"].value("running", false) != true) {
      return "(not playing: " + (status ? status->dump() : "no answer") + ")";
    }
    return (*status)["value"].value("title", "");
  }
};

TEST(Installer, SilentInstallPutsTheProgramItsShortcutAndTheSchemeInPlace) {
  fs::remove_all(scratch());
  ASSERT_FALSE(fs::exists(install_dir()));
  const Ran installed = run(INSTALLER, {"/S"});
  ASSERT_TRUE(installed.status) << "the installer did not end";
  EXPECT_EQ(*installed.status, 0u) << installed.output;

  for (const char* file : {"orvanta-desktop.exe", "WebView2Loader.dll", "uninstall.exe", "binaries/mpv.exe",
                           "resources/mpv/portable_config/mpv.conf",
                           "resources/mpv/portable_config/scripts/orvanta_back.lua"}) {
    EXPECT_TRUE(fs::is_regular_file(install_dir() / file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(shortcut()));

  // As the system's own tool lists them.
  const Ran query = run(system_program("reg.exe"), {"query", "HKCU\\Software\\Classes\\orvanta", "/s"});
  ASSERT_EQ(query.status, std::optional<DWORD>(0)) << query.output;
  for (const char* line : {"URL Protocol", "HKEY_CURRENT_USER\\Software\\Classes\\orvanta\\DefaultIcon",
                           "HKEY_CURRENT_USER\\Software\\Classes\\orvanta\\shell\\open\\command"}) {
    EXPECT_NE(query.output.find(line), std::string::npos) << line << " in\n" << query.output;
  }
  // The command names the installed program, quoted, then the link.
  const std::wstring program = (install_dir() / "orvanta-desktop.exe").wstring();
  EXPECT_EQ(user_value(SCHEME_KEY, L""), L"URL:Orvanta");
  EXPECT_EQ(user_value(SCHEME_KEY, L"URL Protocol"), L"");
  EXPECT_EQ(user_value(SCHEME_KEY + L"\\DefaultIcon", L""), L"\"" + program + L"\",0");
  EXPECT_EQ(user_value(SCHEME_KEY + L"\\shell\\open\\command", L""), L"\"" + program + L"\" \"%1\"");
  // The built-in description's version, on the installer and in the list
  // of installed programs.
  const std::wstring version = wide(std::string(orvanta::config::VERSION));
  EXPECT_EQ(version_string(INSTALLER, L"ProductVersion"), version);
  EXPECT_EQ(user_value(UNINSTALL_KEY, L"DisplayVersion"), version);
  EXPECT_EQ(user_value(UNINSTALL_KEY, L"UninstallString"), L"\"" + (install_dir() / "uninstall.exe").wstring() + L"\"");
}

TEST(Installer, LinksOpenedThroughTheShellStartTheInstalledProgramOrReachTheRunningCopy) {
  ASSERT_TRUE(fs::exists(install_dir() / "orvanta-desktop.exe"));
  // Windows' shell reads the user's classes merged over the machine's; Wine's
  // reads the machine's alone, so the installed key is copied there.
  const Ran copied = run(system_program("reg.exe"), {"copy", "HKCU\\Software\\Classes\\orvanta",
                                                     "HKLM\\Software\\Classes\\orvanta", "/s", "/f"});
  ASSERT_EQ(copied.status, std::optional<DWORD>(0)) << copied.output;

  EndLeftovers leftovers;
  DemoService service(scratch() / "service");
  SetEnvironmentVariableW(L"ORVANTA_API_BASE", wide(service.base()).c_str());
  Page page;
  httplib::Client client("127.0.0.1", service.port());
  auto signed_in = client.Post("/api/demo/sign-in", "", "application/json");
  ASSERT_TRUE(signed_in) << httplib::to_string(signed_in.error());
  const std::string token = json::parse(signed_in->body, nullptr, false).value("session", "");
  ASSERT_FALSE(token.empty()) << signed_in->body;
  page.play({{{"cookie", {{"name", "ov_session"}, {"value", token}, {"domain", "127.0.0.1"}, {"path", "/"}}}}});

  // Spaces and non-ASCII text in the title, as the link carries them.
  const std::string first_title = "Película de prueba ñ 日本";
  const Ran opened = run(system_program("start.exe"), {"orvanta://play?id=demo&title=" + first_title + "&type=vod"});
  ASSERT_EQ(opened.status, std::optional<DWORD>(0)) << opened.output;
  ASSERT_TRUE(wait_until([] { return programs().size() == 1; })) << "the installed program did not start";
  const DWORD first = programs()[0];
  ASSERT_TRUE(wait_until([] { return players().size() == 1; }))
      << "the link was not played; the service saw " << service.seen().dump() << "\n"
      << read_file(page.dir / "record.jsonl");
  std::string title;
  EXPECT_TRUE(wait_until([&] { return (title = page.playing_title()) == first_title; })) << title;

  // The second start hands its link over and ends with status 0, the first
  // copy plays it.
  const std::string second_title = "Segunda película";
  const Ran handed = run(system_program("start.exe"),
                         {"/wait", "orvanta://play?id=demo&title=" + second_title + "&type=vod"}, 30s);
  ASSERT_TRUE(handed.status) << "the second start did not end; running copies: " << programs().size();
  EXPECT_EQ(*handed.status, 0u) << handed.output;
  EXPECT_EQ(programs(), std::vector<DWORD>{first});
  EXPECT_TRUE(wait_until([&] { return (title = page.playing_title()) == second_title; }))
      << "the running copy did not play the second link: " << title;
  EXPECT_EQ(page.recorded("environment").size(), 1u);  // one web view, in the first copy

  // Closed, it ends its player and itself.
  HWND main = window_of(first, L"Orvanta");
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([] { return programs().empty() && players().empty(); }));
  const Ran removed = run(system_program("reg.exe"), {"delete", "HKLM\\Software\\Classes\\orvanta", "/f"});
  EXPECT_EQ(removed.status, std::optional<DWORD>(0)) << removed.output;
}

TEST(Installer, SilentUninstallRemovesWhatItInstalledAndNothingOfTheUsers) {
  ASSERT_TRUE(fs::exists(install_dir() / "uninstall.exe"));
  // The user's own: a file in the program's folder, a program beside it,
  // and a key of their own among the user's classes.
  std::ofstream(install_dir() / "notes.txt") << "mine";
  fs::create_directories(install_dir().parent_path() / "Other");
  std::ofstream(install_dir().parent_path() / "Other" / "other.exe") << "another program";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\orvanta-other", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
  RegCloseKey(key);

  const Ran uninstalled = run(install_dir() / "uninstall.exe", {"/S"});
  ASSERT_TRUE(uninstalled.status);
  EXPECT_EQ(*uninstalled.status, 0u) << uninstalled.output;
  // The uninstaller runs on from a copy of itself: its work is done when
  // it has removed itself.
  ASSERT_TRUE(wait_until([] { return !fs::exists(install_dir() / "uninstall.exe"); }));
  EXPECT_TRUE(wait_until([] { return !user_key_exists(UNINSTALL_KEY); }));

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(install_dir())) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{(install_dir() / "notes.txt").string()});
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(user_key_exists(SCHEME_KEY));
  EXPECT_TRUE(fs::exists(install_dir().parent_path() / "Other" / "other.exe"));
  EXPECT_EQ(user_value(L"Software\\Classes\\orvanta-other", L""), L"x");
}

}  // namespace
}  // namespace program_test
