#pragma once
// Debian's cpp-httplib is a compiled library built to listen with a queue of
// five connections, whatever a user of its header defines. Connections past
// the queue are dropped and come back on TCP's retransmission backoff,
// seconds or minutes later; a server that faces a burst listens again on its
// bound socket with a queue that holds the burst.

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <string>

namespace demo_service {

// Binds the server to the host and port (0: any free port) and lets `queue`
// connections wait to be accepted. The bound port, or -1. Like the library's
// own binding, but without sharing the port with another server on it.
inline int bind_with_queue(httplib::Server& server, const std::string& host, int port, int queue) {
  auto reuse_address = [](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let a second server take the port.
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  };
  socket_t bound = INVALID_SOCKET;
  server.set_socket_options([&](socket_t sock) {
    reuse_address(sock);
    bound = sock;
  });
  const int got = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  server.set_socket_options(reuse_address);
  if (got < 0 || bound == INVALID_SOCKET || ::listen(bound, queue) != 0) return -1;
  return got;
}

}  // namespace demo_service
