// mpv's IPC on Linux: a Unix-domain stream socket in the private temporary
// directory.
#include <sys/un.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/ipc_stream_io.h"
#include "platform/ipc_transport.h"
#include "platform/paths.h"

namespace orvanta::platform {

using asio::local::stream_protocol;

Result<std::string> ipc_endpoint_path(std::string_view pipe_name) {
  // Rejects an empty name, "." and "..", and any name holding '/' or a zero byte, so the joined
  // path always names one entry directly inside the temporary directory; the view of length 2
  // keeps the zero byte, which a plain literal would end at.
  if (pipe_name.empty() || pipe_name == "." || pipe_name == ".." ||
      pipe_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail(fmt::format("invalid pipe name: {:?}", pipe_name));
  }
  auto dir = temp_dir();
  if (!dir) return fail(dir.error());
  return (*dir / pipe_name).string();
}

// A socket address holds 107 bytes of path and its terminating zero, but
// mpv listens only on a path shorter than that (106 bytes do, 107 do not).
constexpr std::size_t MAX_SOCKET_PATH = sizeof(sockaddr_un::sun_path) - 2;

Result<void> check_ipc_endpoint(std::string_view endpoint) {
  // With a 108-byte sun_path the bound is 106: a 106-byte path passes, a 107-byte one fails.
  if (endpoint.size() <= MAX_SOCKET_PATH) return {};
  return fail(fmt::format("IPC socket path too long: {} bytes, at most {} for mpv's Unix socket; choose a shorter "
                          "XDG_RUNTIME_DIR: {}",
                          endpoint.size(), MAX_SOCKET_PATH, endpoint));
}

// Owns the connected socket; IpcConnection holds it behind a pointer, and its move and destructor
// are defaulted here, where Impl is complete.
struct IpcConnection::Impl {
  explicit Impl(stream_protocol::socket socket) : socket(std::move(socket)) {}
  stream_protocol::socket socket;
};

IpcConnection::IpcConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IpcConnection::IpcConnection(IpcConnection&&) noexcept = default;
IpcConnection& IpcConnection::operator=(IpcConnection&&) noexcept = default;
IpcConnection::~IpcConnection() = default;

asio::awaitable<Result<bool>> IpcConnection::write_all(std::string_view data, std::chrono::milliseconds limit) {
  return write_all_to(impl_->socket, data, limit);
}

asio::awaitable<Result<std::optional<std::size_t>>> IpcConnection::read_once(std::span<char> buffer,
                                                                             std::chrono::milliseconds limit) {
  // Only asio's eof is handed over as the end-of-stream test; any other error stays an error.
  return read_once_from(impl_->socket, buffer, limit,
                        [](const std::error_code& error) { return error == asio::error::eof; });
}

asio::awaitable<Result<IpcConnection>> ipc_connect(const std::string& endpoint) {
  stream_protocol::socket socket(co_await asio::this_coro::executor);
  // The length is checked before the endpoint is built from the path, so an overlong path fails
  // with the message naming XDG_RUNTIME_DIR.
  if (auto usable = check_ipc_endpoint(endpoint); !usable) co_return fail(usable.error());
  const stream_protocol::endpoint peer(endpoint);
  // as_tuple returns a failed connect as an error code instead of throwing, and the next line
  // turns it into a failed Result.
  auto [error] = co_await socket.async_connect(peer, asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return fail(error.message());
  co_return IpcConnection(std::make_unique<IpcConnection::Impl>(std::move(socket)));
}

}  // namespace orvanta::platform
