// A player started through spawn_process does not outlive the program that
// started it, even when that program is ended by TerminateProcess: the job
// object ends it.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/strings_win32.h"
#include "support/wait_until.h"
#include "unit/mpv_test_support.h"

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;
using test_support::wait_until;

bool ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// Ends the process at the end of the test, should it still run.
struct KillAtEnd {
  HANDLE process;
  ~KillAtEnd() {
    if (process != nullptr && !ended(process)) TerminateProcess(process, 9);
  }
};

TEST(ChildJob, TerminatedProgramLeavesNoPlayer) {
  testing::ScratchDir scratch;
  const std::filesystem::path id_file = scratch.path() / "child-id.txt";
  std::wstring line = L"\"" + win32::to_wide(JOB_HELPER_EXE) + L"\" \"" + win32::to_wide(FAKE_MPV_EXE) + L"\" \"" +
                      id_file.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      << win32::last_error_text();
  win32::OwnedHandle helper(info.hProcess);
  win32::OwnedHandle helper_thread(info.hThread);
  KillAtEnd helper_at_end{helper.get()};

  DWORD child_id = 0;
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(id_file, std::ios::binary);
    std::string text;
    if (!std::getline(in, text) || in.eof()) return false;
    child_id = static_cast<DWORD>(std::stoul(text));
    return true;
  })) << "the helper did not start the player (helper ended: " << ended(helper.get()) << ")";
  // Opened while the helper still runs, so the id cannot have been reused.
  win32::OwnedHandle child(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_id));
  ASSERT_NE(child.get(), nullptr) << win32::last_error_text();
  KillAtEnd child_at_end{child.get()};
  EXPECT_FALSE(ended(child.get()));

  ASSERT_TRUE(TerminateProcess(helper.get(), 1)) << win32::last_error_text();
  ASSERT_EQ(WaitForSingleObject(helper.get(), 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(wait_until([&] { return ended(child.get()); })) << "the player outlived the program";
}

}  // namespace
}  // namespace orvanta::platform
