// Child processes on Windows: CreateProcessW with the standard handles on
// NUL; the process handle, watched by Asio, serves the awaitable wait. Each
// child runs in one job object of this process that ends its members when
// the job's last handle closes: Windows has no parent-death signal, so this
// is what keeps a player from outliving a program that was terminated or
// crashed.
#include <windows.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>

#include "platform/child_process.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

// One argument as the C runtime's parser (CommandLineToArgvW) reads it back:
// quoted when it holds a blank or a quote or is empty; backslashes doubled
// only before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

win32::OwnedHandle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return win32::OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
}

// The job is made once and its handle is held until the process ends, when
// the system closes it. Not inheritable: a child holding a handle to its own
// job would keep the job open after this process is gone.
Result<HANDLE> children_job() {
  static const Result<HANDLE> job = []() -> Result<HANDLE> {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return fail(win32::last_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
      const std::string error = win32::last_error_text();
      CloseHandle(created);
      return fail(error);
    }
    return created;
  }();
  return job;
}

}  // namespace

struct ChildProcess::Impl {
  win32::OwnedHandle process;
  DWORD id = 0;

  Result<std::optional<ExitStatus>> poll() {
    switch (WaitForSingleObject(process.get(), 0)) {
      case WAIT_TIMEOUT:
        return std::optional<ExitStatus>{};
      case WAIT_OBJECT_0: {
        DWORD code = 0;
        if (!GetExitCodeProcess(process.get(), &code)) return fail(win32::last_error_text());
        return std::optional<ExitStatus>{ExitStatus{.code = code, .signal = std::nullopt}};
      }
      default:
        return fail(win32::last_error_text());
    }
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const { return GetProcessId(impl_->process.get()); }

Result<std::optional<ExitStatus>> ChildProcess::try_wait() { return impl_->poll(); }

Result<void> ChildProcess::start_kill() {
  if (TerminateProcess(impl_->process.get(), 1)) return {};
  const DWORD error = GetLastError();
  // Refused because the process has already ended: it is gone, as asked.
  if (error == ERROR_ACCESS_DENIED) {
    if (auto polled = impl_->poll(); polled && *polled) return {};
  }
  return fail(win32::error_text(error));
}

asio::awaitable<Result<ExitStatus>> ChildProcess::wait() {
  auto polled = impl_->poll();
  if (!polled) co_return fail(polled.error());
  if (*polled) co_return **polled;
  // A duplicate, so that the watcher may close its own handle.
  HANDLE watched = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), impl_->process.get(), GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0)) {
    co_return fail(win32::last_error_text());
  }
  asio::windows::object_handle watch(co_await asio::this_coro::executor, watched);
  auto [error] = co_await watch.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return fail(error.message());
  auto ended = impl_->poll();
  if (!ended) co_return fail(ended.error());
  if (!*ended) co_return fail("the process was reported ended but still runs");
  co_return **ended;
}

Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::wstring application = program.wstring();
  std::wstring line;
  append_argument(line, application);
  for (const auto& arg : args) {
    line += L' ';
    append_argument(line, win32::to_wide(arg));
  }

  win32::OwnedHandle input = open_null_device(GENERIC_READ);
  win32::OwnedHandle output = open_null_device(GENERIC_WRITE);
  if (input.get() == INVALID_HANDLE_VALUE || output.get() == INVALID_HANDLE_VALUE) {
    return fail(win32::last_error_text());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();

  auto job = children_job();
  if (!job) return fail(job.error());

  // Started suspended and let run only once it is in the job, so that not
  // even a process it starts at once escapes the job.
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &info)) {
    return fail(win32::last_error_text());
  }
  win32::OwnedHandle process(info.hProcess);
  win32::OwnedHandle thread(info.hThread);
  if (!AssignProcessToJobObject(*job, process.get()) || ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string error = win32::last_error_text();
    TerminateProcess(process.get(), 1);
    return fail(error);
  }
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->process = std::move(process);
  impl->id = info.dwProcessId;
  return ChildProcess(std::move(impl));
}

}  // namespace orvanta::platform
