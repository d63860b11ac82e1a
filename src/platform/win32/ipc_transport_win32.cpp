// mpv's IPC on Windows: a client end of the player's named pipe, opened for
// overlapped I/O and driven by Asio's stream handle.
#include <windows.h>

#include <asio/this_coro.hpp>
#include <asio/windows/stream_handle.hpp>
#include <fmt/format.h>

#include "platform/ipc_stream_io.h"
#include "platform/ipc_transport.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {
namespace {

constexpr std::string_view PIPE_PREFIX = "\\\\.\\pipe\\";

// FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION: the
// server may learn who we are but may not act as us.
constexpr DWORD PIPE_OPEN_FLAGS = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(PIPE_OPEN_FLAGS == 0x40110000);

// The server closed its end: the stream's end, not a failure.
bool is_closed_by_peer(const std::error_code& error) {
  return error == asio::error::eof ||
         (error.category() == asio::error::get_system_category() && error.value() == ERROR_BROKEN_PIPE);
}

}  // namespace

// Any name but one with a backslash, which would reach another object.
Result<std::string> ipc_endpoint_path(std::string_view pipe_name) {
  if (pipe_name.empty() || pipe_name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return fail(fmt::format("invalid pipe name: {:?}", pipe_name));
  }
  return fmt::format("{}{}", PIPE_PREFIX, pipe_name);
}

// A pipe name may be far longer than any the program makes.
Result<void> check_ipc_endpoint(std::string_view) { return {}; }

struct IpcConnection::Impl {
  explicit Impl(asio::windows::stream_handle pipe) : pipe(std::move(pipe)) {}
  asio::windows::stream_handle pipe;
};

IpcConnection::IpcConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IpcConnection::IpcConnection(IpcConnection&&) noexcept = default;
IpcConnection& IpcConnection::operator=(IpcConnection&&) noexcept = default;
IpcConnection::~IpcConnection() = default;

asio::awaitable<Result<bool>> IpcConnection::write_all(std::string_view data, std::chrono::milliseconds limit) {
  return write_all_to(impl_->pipe, data, limit);
}

asio::awaitable<Result<std::optional<std::size_t>>> IpcConnection::read_once(std::span<char> buffer,
                                                                             std::chrono::milliseconds limit) {
  return read_once_from(impl_->pipe, buffer, limit, is_closed_by_peer);
}

// The pipe stays in byte read mode: no SetNamedPipeHandleState.
asio::awaitable<Result<IpcConnection>> ipc_connect(const std::string& endpoint) {
  const std::wstring path = win32::to_wide(endpoint);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, PIPE_OPEN_FLAGS,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) co_return fail(win32::last_error_text());
  asio::windows::stream_handle pipe(co_await asio::this_coro::executor);
  std::error_code error;
  pipe.assign(handle, error);
  if (error) {
    CloseHandle(handle);
    co_return fail(error.message());
  }
  co_return IpcConnection(std::make_unique<IpcConnection::Impl>(std::move(pipe)));
}

}  // namespace orvanta::platform
