// http_get over WinHTTP against a real HTTP server on loopback.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <winsock2.h>

#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include "commands/stream_address.h"
#include "platform/http_client.h"
#include "unit/mpv_test_support.h"

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;

// A one-connection-at-a-time HTTP server on 127.0.0.1 with four answers:
// /stream echoes the Cookie header and the query, /moved redirects, /cut
// announces 100 bytes and closes after 10, /hold answers only when the test
// says so and then notes when the client hangs up.
class LoopbackServer {
 public:
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back.
  // The serving thread starts only after listen, so no early connection is refused.
  LoopbackServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  // The held answer is released first so a serve thread waiting on /hold can finish; closing the
  // listener makes accept fail, which ends serve before the join.
  ~LoopbackServer() {
    answer_held();
    closesocket(listener_);  // ends the accept loop
    thread_.join();
    WSACleanup();
  }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  int port() const { return port_; }

  // Set when a /hold request has arrived, and when its client hung up after
  // the answer (false when a minute passed first).
  std::future<void> held() { return held_.get_future(); }
  // Each future may be taken only once; a second get_future on the same promise throws.
  std::future<bool> hung_up() { return hung_up_.get_future(); }
  // The exchange lets only the first caller set the promise, because both the test and the
  // destructor call this and a second set_value would throw.
  void answer_held() {
    if (!answered_.exchange(true)) answer_.set_value();
  }

 private:
  // Searching for a preceding "\r\n" skips the request line; the 4 extra characters are "\r\n" and
  // ": ", so "\r\nCookie: session=abc\r\n" yields "session=abc". A missing header yields an empty
  // string.
  static std::string header(const std::string& request, const std::string& name) {
    auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
  }
  static std::string answer(const std::string& request) {
    // The target lies between "GET " and the next space: "GET /stream?id=42 HTTP/1.1" gives
    // "/stream?id=42".
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    if (target.starts_with("/moved")) return "HTTP/1.1 302 Found\r\nLocation: /stream\r\nContent-Length: 0\r\n\r\n";
    // Only 10 of the 100 announced bytes are sent before serve closes the connection.
    if (target.starts_with("/cut")) return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
    // Everything after the first "id=" is echoed, so "/stream?id=42" gives "42".
    const auto query = target.find("id=");
    const std::string body = fmt::format("cookie={};query={}", header(request, "Cookie"),
                                         query == std::string::npos ? "" : target.substr(query + 3));
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body);
  }
  void serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      // Only the head is read; a GET has no body, and a closed or failed connection ends the loop
      // early.
      while (request.find("\r\n\r\n") == std::string::npos) {
        int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      if (request.starts_with("GET /hold")) {
        held_.set_value();
        // This blocks the only serving thread, so other connections queue until the test answers.
        answer_.get_future().wait();
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        send(client, reply.data(), static_cast<int>(reply.size()), 0);
        DWORD minute = 60000;
        // On Windows SO_RCVTIMEO takes milliseconds as a DWORD.
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&minute), sizeof(minute));
        const int got = recv(client, buffer, sizeof(buffer), 0);
        // A return of 0 is an orderly close, and any error other than the timeout is counted as a
        // hang-up too; a minute of silence gives false.
        hung_up_.set_value(got == 0 || (got < 0 && WSAGetLastError() != WSAETIMEDOUT));
      } else if (request.size() > 4) {
        const std::string reply = answer(request);
        send(client, reply.data(), static_cast<int>(reply.size()), 0);
      }
      shutdown(client, SD_BOTH);
      closesocket(client);
    }
  }
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::promise<void> held_;
  std::promise<void> answer_;
  std::atomic<bool> answered_{false};
  std::promise<bool> hung_up_;
  std::thread thread_;
};

TEST(WinHttp, GetCarriesTheHeadersAndReadsTheWholeBody) {
  LoopbackServer server;
  auto reply = testing::run_task(http_get(server.url("/stream?id=42"), {{"Cookie", "session=abc"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "cookie=session=abc;query=42");
  EXPECT_FALSE(reply->body_error);
}

// The longest address a stream request may have goes out whole.
TEST(WinHttp, AddressOfTheLongestStreamRequestIsSentWhole) {
  LoopbackServer server;
  // The id fills the address to exactly MAX_ADDRESS_LENGTH characters.
  const std::size_t id_length = commands::stream::MAX_ADDRESS_LENGTH - server.url("/stream?id=").size();
  const std::string id(id_length, 'a');
  auto reply = testing::run_task(http_get(server.url("/stream?id=" + id), {}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "cookie=;query=" + id);
}

TEST(WinHttp, RedirectReachesTheCallerAsItIs) {
  LoopbackServer server;
  auto reply = testing::run_task(http_get(server.url("/moved"), {}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
}

TEST(WinHttp, BodyCutShortIsReportedWithTheHead) {
  LoopbackServer server;
  auto reply = testing::run_task(http_get(server.url("/cut"), {}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body_error.has_value());
}

TEST(WinHttp, NoServerAndBadAddressesFail) {
  // The server is destroyed at the end of this block, so nothing listens on its port any more.
  int closed_port = 0;
  {
    LoopbackServer gone;
    closed_port = gone.port();
  }
  auto refused = testing::run_task(http_get(fmt::format("http://127.0.0.1:{}/", closed_port), {}));
  EXPECT_FALSE(refused);
  auto unsupported = testing::run_task(http_get("ftp://127.0.0.1/", {}));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "Unsupported protocol");
  EXPECT_FALSE(testing::run_task(http_get("not a url", {})));
}

// Many transfers at once run on one thread's event loop.
TEST(WinHttp, ConcurrentTransfersShareOneEventLoop) {
  LoopbackServer server;
  asio::io_context io;
  int done = 0;
  for (int i = 0; i < 8; ++i) {
    // The lambda captures by reference, which holds because io.run finishes inside this scope.
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto reply = co_await http_get(server.url(fmt::format("/stream?id={}", i)), {});
      if (reply && reply->body == fmt::format("cookie=;query={}", i)) ++done;
    }, asio::detached);
  }
  // run returns once all eight coroutines have ended, all on this one thread.
  io.run();
  EXPECT_EQ(done, 8);
}

// The shared_ptr lives in the coroutine frame, so its expiry shows that the frame was destroyed.
asio::awaitable<void> fetch_and_note(std::string url, std::shared_ptr<bool> answered) {
  (void)co_await http_get(std::move(url), {});
  *answered = true;
}

// A context that ends while a transfer waits drops the transfer: the task
// ends with the context, and the answer that comes later is read and closed
// without reaching the executor that is gone.
TEST(WinHttp, TransferStillWaitingWhenItsContextEndsIsCancelled) {
  LoopbackServer server;
  auto held = server.held();
  auto hung_up = server.hung_up();
  auto answered = std::make_shared<bool>(false);
  std::weak_ptr<bool> task_state = answered;
  {
    asio::io_context io;
    asio::co_spawn(io, fetch_and_note(server.url("/hold"), std::move(answered)), asio::detached);
    // poll runs what is ready without blocking, enough to send the request.
    io.poll();
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready);
  }
  // Destroying the io_context destroyed the suspended coroutine and released its shared_ptr.
  EXPECT_TRUE(task_state.expired());
  server.answer_held();
  // The answer is sent only now, after the context is gone; true means the client closed the
  // connection rather than leaving it open.
  ASSERT_EQ(hung_up.wait_for(90s), std::future_status::ready);
  EXPECT_TRUE(hung_up.get());
}

}  // namespace
}  // namespace orvanta::platform
