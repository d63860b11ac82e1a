#pragma once
// The real orvanta-desktop.exe under Wine: copied into a private folder with
// the stand-in's WebView2Loader.dll beside it, the fake mpv as its
// bundled player, the demo service on a free loopback port, and the stand-in's
// script and record in the same folder.
//
// The program's one-instance objects and its web view's data folder are named
// after the application identifier, so these tests run one at a time.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace program_test {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const fs::path PROGRAM = ORVANTA_PROGRAM_EXE;
inline const fs::path STAND_IN = STAND_IN_DLL;
inline const fs::path FAKE_MPV = FAKE_MPV_EXE;
inline const fs::path DEMO_SERVICE = DEMO_SERVICE_EXE;

// The development build's web root: the service's address in these tests.
inline const std::string SERVICE_PAGE = "http://localhost:3000/";
inline const std::string MARKER_SCRIPT =
    "window.__ORVANTA_DESKTOP__ = true;document.documentElement.dataset.orvantaDesktop = '1';";

inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls `done` until it holds or the deadline passes; true when it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

inline std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// A started process with its output in a file; ended when dropped.
class Process {
 public:
  Process() = default;
  Process(const fs::path& program, const std::vector<std::string>& args, const fs::path& output,
          const std::map<std::string, std::string>& env, const fs::path& cwd) {
    std::wstring command = quote_argument(program.wstring());
    for (const auto& arg : args) command += L" " + quote_argument(wide(arg));

    // This process's environment with the overrides.
    std::map<std::wstring, std::wstring> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
      }
      FreeEnvironmentStringsW(block);
    }
    for (const auto& [key, value] : env) variables[wide(key)] = wide(value);
    std::wstring environment;
    for (const auto& [key, value] : variables) environment += key + L"=" + value + L'\0';
    environment += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW(output.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.wstring().c_str(), &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(log);
    if (!started) throw std::runtime_error("cannot start " + program.string() + ": error " + std::to_string(error));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }
  Process(Process&& other) noexcept { *this = std::move(other); }
  Process& operator=(Process&& other) noexcept {
    std::swap(process_, other.process_);
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Process() {
    if (process_ == nullptr) return;
    if (running()) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }

  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }
  bool running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // The exit status once it has ended within the timeout.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return status;
  }
  void terminate() const { TerminateProcess(process_, 1); }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// The processes running an executable inside `folder`.
inline std::vector<DWORD> processes_in(const fs::path& folder, const std::wstring& name) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const std::wstring prefix = fs::weakly_canonical(folder).wstring();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    const bool known = QueryFullProcessImageNameW(process, 0, path, &length);
    DWORD status = 0;
    const bool alive = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
    CloseHandle(process);
    if (known && alive && _wcsnicmp(path, prefix.c_str(), prefix.size()) == 0) found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

// The visible top-level window of a process with this title.
inline HWND window_of(DWORD pid, const std::wstring& title) {
  struct Search {
    DWORD pid;
    const std::wstring* title;
    HWND found;
  } search{pid, &title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t text[256];
        GetWindowTextW(window, text, 256);
        if (owner == search.pid && IsWindowVisible(window) && *search.title == text) {
          search.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The first window of process `pid` inside `ancestor`, or none.
inline HWND descendant_of(HWND ancestor, DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumChildWindows(
      ancestor,
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search.pid) search.found = window;
        return search.found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The web view's data folder that the program uses: the identifier under the
// local application data folder.
inline fs::path user_data_folder() {
  PWSTR local = nullptr;
  SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  fs::path folder = fs::path(local) / ORVANTA_APP_IDENTIFIER;
  CoTaskMemFree(local);
  return folder;
}

// The demo service on a free loopback port.
class DemoService {
 public:
  explicit DemoService(const fs::path& dir) {
    fs::create_directories(dir / "media");
    std::ofstream(dir / "media" / "title.mp4", std::ios::binary) << "not a film: the fake mpv plays nothing";
    output_ = dir / "demo-service.log";
    process_ = Process(DEMO_SERVICE, {"--port", "0", "--media", (dir / "media").string()}, output_, {}, dir);
    const std::string announce = "demo service on http://localhost:";
    wait_until([&] {
      const std::string text = read_file(output_);
      const auto at = text.find(announce);
      if (at == std::string::npos || text.find('/', at + announce.size()) == std::string::npos) {
        return !process_.running();
      }
      port_ = std::stoi(text.substr(at + announce.size()));
      return true;
    }, 30s);
    if (port_ == 0) throw std::runtime_error("the demo service did not start:\n" + read_file(output_));
  }
  ~DemoService() {
    httplib::Client client("127.0.0.1", port_);
    client.Post("/test/quit", "", "text/plain");
    process_.wait(10s);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A signed-in session's token, as the page's sign-in would leave in the web view.
  std::string sign_in() {
    httplib::Client client("127.0.0.1", port_);
    auto response = client.Post("/api/demo/sign-in", "", "application/json");
    if (!response) return "";
    return json::parse(response->body, nullptr, false).value("session", "");
  }

  // The stream requests the service has seen, with their Cookie headers.
  json seen() {
    httplib::Client client("127.0.0.1", port_);
    auto response = client.Get("/api/demo/seen");
    if (!response) return json::array();
    return json::parse(response->body, nullptr, false);
  }

 private:
  fs::path output_;
  Process process_;
  int port_ = 0;
};

// A page call's text as the program's injected script sends it: the id first.
inline std::string call(int id, const std::string& name, const json& args = json::object()) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":" + json(name).dump() + ",\"args\":" + args.dump() + "}";
}
inline json message_from(const std::string& source, const std::string& message) {
  return {{"message", message}, {"source", source}};
}

// One run of the program with its private folder, and the page it is shown.
class ProgramRun {
 public:
  // `part` tells apart the runs of one test.
  explicit ProgramRun(const std::string& part = "") {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(ORVANTA_BINARY_DIR) / "tests" / "program-runs" /
           (std::string(info->test_suite_name()) + "." + info->name() + part);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app" / "binaries");
    fs::copy_file(PROGRAM, dir_ / "app" / "orvanta-desktop.exe");
    fs::copy_file(STAND_IN, dir_ / "app" / "WebView2Loader.dll");
    fs::copy_file(FAKE_MPV, dir_ / "app" / "binaries" / "mpv.exe");
    std::ofstream(script_path()).close();
    // What an earlier run's web view left there is not this run's.
    std::error_code ignored;
    fs::remove_all(user_data_folder(), ignored);
  }

  // A player that a failed test left behind is not the next test's.
  ~ProgramRun() {
    for (DWORD pid : players()) {
      if (HANDLE player = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(player, 1);
        CloseHandle(player);
      }
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path program() const { return dir_ / "app" / "orvanta-desktop.exe"; }
  fs::path script_path() const { return dir_ / "script.jsonl"; }
  fs::path record_path() const { return dir_ / "record.jsonl"; }
  fs::path log_path() const { return dir_ / "program.log"; }
  std::string log() const { return read_file(log_path()); }

  std::map<std::string, std::string> environment(const std::string& api_base) const {
    return {{"ORVANTA_STAND_IN_SCRIPT", script_path().string()},
            {"ORVANTA_STAND_IN_RECORD", record_path().string()},
            {"ORVANTA_NO_DIALOGS", "1"},
            {"ORVANTA_LOG_STYLE", "never"},
            {"ORVANTA_API_BASE", api_base},
            {"FAKE_MPV_FLAGS", "--fake-child-window --fake-record=" + (dir_ / "mpv-requests.txt").string()}};
  }

  // A start of the program, the first or a later one.
  Process start(const std::string& api_base, const std::vector<std::string>& args = {},
                const fs::path& output = {}, const std::map<std::string, std::string>& extra_env = {}) const {
    auto env = environment(api_base);
    for (const auto& [key, value] : extra_env) env[key] = value;
    return Process(program(), args, output.empty() ? log_path() : output, env, dir_);
  }

  // The page's next steps, appended while the program runs.
  void play(const std::vector<json>& steps) const {
    std::ofstream script(script_path(), std::ios::app | std::ios::binary);
    for (const auto& step : steps) script << step.dump() << "\n";
  }

  std::vector<json> record() const {
    std::vector<json> events;
    std::istringstream lines(read_file(record_path()));
    for (std::string line; std::getline(lines, line);) {
      auto event = json::parse(line, nullptr, false);
      if (event.is_object()) events.push_back(std::move(event));
    }
    return events;
  }
  std::vector<json> recorded(const std::string& name) const {
    std::vector<json> found;
    for (auto& event : record()) {
      if (event.value("event", "") == name) found.push_back(std::move(event));
    }
    return found;
  }

  // The answer the program posted to the page for call `id`, waiting for it.
  std::optional<json> answer(int id, std::chrono::milliseconds timeout = 60s) const {
    std::optional<json> found;
    wait_until([&] {
      for (const auto& posted : recorded("posted")) {
        auto message = json::parse(posted.value("message", ""), nullptr, false);
        if (message.is_object() && message.value("id", -1) == id) {
          found = message;
          found->emplace("document", posted["document"]);
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }
  // Every answer posted for call `id`, as they stand now.
  std::size_t answers_for(int id) const {
    std::size_t count = 0;
    for (const auto& posted : recorded("posted")) {
      auto message = json::parse(posted.value("message", ""), nullptr, false);
      count += message.is_object() && message.value("id", -1) == id;
    }
    return count;
  }

  // The player's status as the page asks for it, asked again until it
  // reports a player running; the last answer when none ever does.
  std::optional<json> status_once_running(const std::string& source, int& next_id) const {
    std::optional<json> status;
    wait_until([&] {
      const int id = next_id++;
      play({{{"message", call(id, "get_player_status")}, {"source", source}}});
      status = answer(id);
      return !status || (*status)["value"]["running"] == true;
    });
    return status;
  }

  // The web view's own window, as the stand-in made it.
  HWND web_view_window() const {
    const auto controllers = recorded("controller");
    if (controllers.empty()) return nullptr;
    return reinterpret_cast<HWND>(controllers[0]["window"].get<std::uintptr_t>());
  }

  // The program's main window, once it shows.
  HWND main_window(const Process& program) const {
    HWND window = nullptr;
    wait_until([&] { return (window = window_of(program.pid(), L"Orvanta")) != nullptr || !program.running(); });
    return window;
  }

  std::vector<DWORD> players() const { return processes_in(dir_ / "app", L"mpv.exe"); }

 private:
  fs::path dir_;
};

}  // namespace program_test
