#pragma once
// The connection to a player's IPC endpoint: named pipes on Windows
// (win32/ipc_transport_win32.cpp), Unix-domain sockets on Linux
// (linux/ipc_transport_unix.cpp). The request and reply rules live in mpv/ipc.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "result.h"

namespace orvanta::platform {

// The endpoint named after a pipe name, inside the private temporary
// directory; mpv gets it as --input-ipc-server. A pipe name must be one plain
// path component, so the endpoint cannot leave that directory.
Result<std::string> ipc_endpoint_path(std::string_view pipe_name);

// Whether a player can listen on `endpoint` and a client reach it (on Linux
// mpv listens on a socket path of at most 106 bytes); the error says why not.
Result<void> check_ipc_endpoint(std::string_view endpoint);

// One client connection; closed when dropped.
class IpcConnection {
 public:
  struct Impl;
  explicit IpcConnection(std::unique_ptr<Impl> impl);
  IpcConnection(IpcConnection&&) noexcept;
  IpcConnection& operator=(IpcConnection&&) noexcept;
  ~IpcConnection();

  // Writes every byte: true when done, false when `limit` passed first; the
  // error is the system's text.
  asio::awaitable<Result<bool>> write_all(std::string_view data, std::chrono::milliseconds limit);

  // One read of at most buffer.size() bytes: the number of bytes (0 when the
  // peer closed), or nothing when `limit` passed first.
  asio::awaitable<Result<std::optional<std::size_t>>> read_once(std::span<char> buffer,
                                                                std::chrono::milliseconds limit);

 private:
  std::unique_ptr<Impl> impl_;
};

// One connection attempt to an endpoint.
asio::awaitable<Result<IpcConnection>> ipc_connect(const std::string& endpoint);

}  // namespace orvanta::platform
