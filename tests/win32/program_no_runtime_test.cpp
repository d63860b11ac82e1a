// The built program with the WebView2 SDK's own loader, on a machine without
// the WebView2 Runtime (as Wine is): it says so, ends with a failure status
// in bounded time, and leaves nothing running.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/strings_win32.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using orvanta::platform::win32::OwnedHandle;
using orvanta::platform::win32::to_wide;
using test_support::wait_until;

const std::filesystem::path PROGRAM = ORVANTA_PROGRAM_EXE;
constexpr DWORD EXIT_LIMIT_MS = 60000;

struct Started {
  Started() = default;
  Started(Started&&) = default;
  // A program that a failed case leaves running would take over the next
  // case's start.
  ~Started() {
    if (process.get() != nullptr && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), EXIT_LIMIT_MS);
    }
  }
  OwnedHandle job;  // the program and whatever it starts
  OwnedHandle process;
  DWORD pid = 0;
  std::filesystem::path log;
};

// Starts the program with this process's environment plus `extra`
// ("NAME=value" each), its standard error into a file of its own.
Started start_program(const std::vector<std::wstring>& extra) {
  Started started;
  started.log = std::filesystem::temp_directory_path() /
                ("orvanta-no-runtime-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64()) + ".log");
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  OwnedHandle log(CreateFileW(started.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::wstring environment;
  LPWCH own = GetEnvironmentStringsW();
  for (LPWCH entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    if (text.starts_with(L"ORVANTA_NO_DIALOGS=")) continue;
    environment += text + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& entry : extra) environment += entry + L'\0';
  environment += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = log.get();
  startup.hStdError = log.get();
  std::wstring command = L"\"" + PROGRAM.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  started.job = OwnedHandle(CreateJobObjectW(nullptr, nullptr));
  EXPECT_TRUE(CreateProcessW(PROGRAM.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr, &startup,
                             &info))
      << GetLastError();
  EXPECT_TRUE(AssignProcessToJobObject(started.job.get(), info.hProcess)) << GetLastError();
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  started.process = OwnedHandle(info.hProcess);
  started.pid = info.dwProcessId;
  return started;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The processes of the program's job that still run, and any copy of the
// program.
std::vector<std::string> left_running(const Started& started) {
  std::vector<std::string> left;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } in_job{};
  in_job.list.NumberOfAssignedProcesses = 64;
  QueryInformationJobObject(started.job.get(), JobObjectBasicProcessIdList, &in_job, sizeof(in_job), nullptr);
  const std::span<const ULONG_PTR> job_pids(in_job.list.ProcessIdList, in_job.list.NumberOfProcessIdsInList);
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    // Wine starts its desktop process from the first program that needs
    // one, in that program's job; it is Wine's, not the program's.
    const bool wine_desktop = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
    if ((std::ranges::find(job_pids, entry.th32ProcessID) != job_pids.end() && !wine_desktop) ||
        _wcsicmp(entry.szExeFile, PROGRAM.filename().c_str()) == 0) {
      left.push_back(orvanta::platform::win32::to_utf8(entry.szExeFile));
    }
  }
  return left;
}

// The message box of the program's process, if it shows one.
HWND dialog_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == search->pid && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
          search->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string dialog_text(HWND dialog) {
  std::string text;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t buffer[512] = {};
        GetWindowTextW(child, buffer, 512);
        *reinterpret_cast<std::string*>(data) += orvanta::platform::win32::to_utf8(buffer) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

void expect_failed_start(Started& started) {
  ASSERT_EQ(WaitForSingleObject(started.process.get(), EXIT_LIMIT_MS), WAIT_OBJECT_0) << "the program did not end";
  DWORD status = 0;
  GetExitCodeProcess(started.process.get(), &status);
  EXPECT_EQ(status, 1u);
  const std::string log = read_file(started.log);
  EXPECT_NE(log.find("[error] Cannot create the web view: the WebView2 Runtime is not installed (HRESULT 0x80070002)"),
            std::string::npos)
      << log;
  EXPECT_TRUE(wait_until([&] { return left_running(started).empty(); }, 10s))
      << "left running: " << testing::PrintToString(left_running(started));
  std::error_code ignored;
  std::filesystem::remove(started.log, ignored);
}

TEST(ProgramWithoutRuntime, EndsWithItsErrorAndNoDialogWhenAskedForNone) {
  ASSERT_TRUE(std::filesystem::exists(PROGRAM.parent_path() / "WebView2Loader.dll"));
  Started started = start_program({L"ORVANTA_NO_DIALOGS=1"});
  expect_failed_start(started);
}

TEST(ProgramWithoutRuntime, TellsTheUserInAMessageBoxThenEnds) {
  Started started = start_program({});
  HWND dialog = nullptr;
  ASSERT_TRUE(wait_until([&] { return (dialog = dialog_of(started.pid)) != nullptr; }, 30s))
      << read_file(started.log);
  EXPECT_NE(dialog_text(dialog).find("WebView2 Runtime, which is not installed"), std::string::npos)
      << dialog_text(dialog);
  // Until the user has read it, the program waits.
  EXPECT_EQ(WaitForSingleObject(started.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  expect_failed_start(started);
}

}  // namespace
