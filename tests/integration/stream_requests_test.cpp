/*
 * Integration tests for resolving title and channel streams against loopback servers, checking the
 * bytes sent, the errors returned and the log records. ApiServer answers each path from a table
 * and records requests; RawServer captures one request head byte for byte. GatedServer holds
 * replies and StalledServer never answers, so thread counts can be taken while transfers wait. The
 * fixture points a scripted window with two cookies at ApiServer; with the fixture's null base
 * override in force, requests go to the origin of the window's URL, as the logged api_base shows.
 * Tests that need another server re-point the URL and cookies.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "commands/stream.h"
#include "commands/stream_address.h"
#include "demo-service/listen_queue.h"
#include "log.h"
#include "text/utf8.h"
#include "support/env_override.h"
#include "support/fake_shell.h"
#include "support/stream_print.h"
#include "support/wait_until.h"

using namespace orvanta::commands::stream;
using namespace std::chrono_literals;
using namespace std::string_literals;
using orvanta::fail;
using test_support::ApiBaseOverride;
using test_support::wait_until;
using ScriptedWindow = test_support::FakeWindow;

namespace {

// The most connections a test opens at once.
constexpr int BURST = 512;

// Binds the server to a free loopback port with room for a burst of
// connections, starts its loop and returns the port once it answers: its
// workers exist only from then on.
int serve(httplib::Server& server, std::thread& thread) {
  // Port 0 lets the kernel choose a free port. A backlog of BURST keeps a burst of connects from
  // being refused before the workers accept them. A negative port means binding failed.
  const int port = demo_service::bind_with_queue(server, "127.0.0.1", 0, BURST);
  if (port < 0) throw std::runtime_error("no loopback port to listen on");
  // The lambda keeps a reference to the server, so each owner stops the server and joins this
  // thread before the server goes away.
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  // The first answered request proves the worker threads are up. An unregistered path is fine,
  // since only getting an answer matters.
  httplib::Client("127.0.0.1", port).Get("/ready");
  return port;
}

struct SeenRequest {
  std::string line;                                  // "GET /path?query HTTP/1.1"
  std::multimap<std::string, std::string> headers;  // as sent, without the server's own entries
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// A real HTTP server on a loopback port that answers each path from a table
// and records every request it gets.
class ApiServer {
 public:
  ApiServer() {
    // The ".*" pattern sends every GET path to this one handler.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      SeenRequest seen{request.method + " " + request.target + " " + request.version, {}};
      for (const auto& [name, value] : request.headers) {
        // The server adds address and port entries to the request headers. They are dropped so
        // that only headers the client sent are compared.
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
          seen.headers.emplace(name, value);
        }
      }
      Reply reply;
      {
        // Recording and notifying under the lock lets wait_for_request see the request. The reply
        // is found by path without the query, so "/api/vod/stream" matches any id. An unknown path
        // gets the default 200 JSON reply with an empty body.
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        changed_.notify_all();
        if (auto found = replies.find(request.path); found != replies.end()) reply = found->second;
      }
      // A held path blocks its worker thread until the other path is seen, or for at most 60 s.
      // hold_met says which happened. Another worker must be free to take that second request.
      if (hold && request.path == *hold) hold_met = wait_for_request(hold_until);
      response.status = reply.status;
      response.set_content(reply.body, reply.content_type.c_str());
    });
    port_ = serve(server_, thread_);
    // Forgets the /ready request made by serve, so tests see only their own requests.
    requests_.clear();
  }
  // Stopping ends the listen loop so the thread can be joined before the server member is
  // destroyed.
  ~ApiServer() {
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits, with a generous deadline, until a request for the path arrived.
  bool wait_for_request(const std::string& path) {
    std::unique_lock lock(mutex_);
    // seen matches " path" anywhere in the request line. So " /api/xtream/url/fast" also matches
    // "GET /api/xtream/url/fast?desktop=1 HTTP/1.1".
    return changed_.wait_for(lock, 60s, [&] { return seen(path); });
  }
  bool has_request(const std::string& path) {
    std::lock_guard lock(mutex_);
    return seen(path);
  }

  // The handler reads this table without the mutex, so it must not change while a request is being
  // handled.
  std::map<std::string, Reply> replies;  // by path; set before the first request
  std::optional<std::string> hold;       // a path whose answer waits ...
  std::string hold_until;                // ... until this path was asked for
  // Atomic because a server worker writes it and the test thread reads it.
  std::atomic<bool> hold_met = false;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> requests_;

  // Callers hold mutex_.
  bool seen(const std::string& path) const {
    for (const auto& request : requests_) {
      if (request.line.find(" " + path) != std::string::npos) return true;
    }
    return false;
  }
};

// A loopback server that takes one connection, keeps the request head byte
// for byte and answers a canned reply, for what a parsing server would hide.
class RawServer {
 public:
  // The thread accepts exactly one connection, reads up to the blank line that ends the head,
  // writes the canned reply, then shuts the socket down so the client sees the end of the
  // exchange.
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] {
      asio::error_code error;
      asio::ip::tcp::socket socket = acceptor_.accept(error);
      if (error) return;
      asio::read_until(socket, asio::dynamic_buffer(head_), "\r\n\r\n", error);
      asio::write(socket, asio::buffer(reply_), error);
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    });
  }
  ~RawServer() {
    // After head() has joined, the thread is already finished and nothing needs waking.
    if (!thread_.joinable()) return;
    asio::error_code error;
    // If no client ever connected, accept would block forever. This throwaway connection lets the
    // thread finish so the join returns.
    asio::ip::tcp::socket wake(io_);  // unblocks an accept that nobody else reached
    wake.connect(acceptor_.local_endpoint(), error);
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::string host() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // The request head, once the exchange is over.
  std::string head() {
    // The join orders the read after the thread's last write to head_. Call it once, after the
    // request has been made.
    thread_.join();
    return head_;
  }

  // Content-Length and Connection: close let the client take the body without waiting for more
  // bytes.
  static std::string json_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  asio::io_context io_;
  // Constructing with an endpoint opens, binds and listens. Port 0 picks a free port, which origin
  // and host then read back.
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::string reply_;
  std::string head_;
  std::thread thread_;
};

// Runs the task on its own io_context on the calling thread until it finishes. get rethrows
// anything the task threw.
template <typename T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

// Log records of the stream module, as "level text".
class LogCapture {
 public:
  // Keeps the last 64 records. "%l %v" yields the level name and the message, e.g. "warning
  // resolve_stream_internal: ...".
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // Removes the last sink, which is this capture's own as long as captures end in reverse order of
  // creation.
  ~LogCapture() { logger_->sinks().pop_back(); }
  std::vector<std::string> lines() {
    // The formatted records carry their line ending, which is stripped so they compare as plain
    // text.
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  // Both resolution routines log through this one named logger, as LogLinesOfBothRequests shows.
  std::shared_ptr<spdlog::logger> logger_ = orvanta::log::logger("orvanta_desktop::commands::stream");
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class StreamRequests : public ::testing::Test {
 protected:
  // The cookie store is keyed by origin plus "/". The quoted value "\"es\"" is sent exactly as
  // stored.
  StreamRequests() : window_(std::make_shared<ScriptedWindow>()) {
    window_->url = server_.origin() + "/catalog/42";
    window_->cookies = {{server_.origin() + "/", std::vector<orvanta::platform::Cookie>{{"ov_session", "s1"}, {"lang", "\"es\""}}}};
  }

  StreamResult title(std::string id, std::optional<std::string> type = std::nullopt,
                     std::optional<std::string> ext = std::nullopt, std::optional<std::string> series = std::nullopt) {
    return run(resolve_stream_internal(window_, std::move(id), std::move(type), std::move(ext), std::move(series)));
  }
  StreamResult channel(std::string id) { return run(resolve_channel_stream_internal(window_, std::move(id))); }

  // Declared first, so the override is in force before the server starts and before any request.
  ApiBaseOverride env_{nullptr};
  ApiServer server_;
  std::shared_ptr<ScriptedWindow> window_;
};

TEST_F(StreamRequests, TitleRequestCarriesTheCookiesAndTheParameters) {
  // RawServer because the expectation covers the exact header set and order, which a parsing
  // server would hide.
  RawServer raw(RawServer::json_reply(R"({"ok":true,"url":"http://cdn.test/a.mp4","mode":"hls","ext":"MKV"})"));
  window_->url = raw.origin() + "/catalog";
  window_->cookies = {{raw.origin() + "/", std::vector<orvanta::platform::Cookie>{{"ov_session", "s1"}, {"lang", "\"es\""}}}};
  // Traced: id "7 a" becomes 7%20a, type "  Movie " becomes movie, ext ".MKV" becomes mkv and
  // series " A12 " becomes A12 in the query. The reply's ext "MKV" comes back unchanged.
  EXPECT_EQ(title("7 a", "  Movie ", ".MKV", " A12 "), (ResolvedStream{"http://cdn.test/a.mp4", "hls", "MKV"}));
  // Only Host, Accept and Cookie are sent. The cookies are joined with "; " in stored order.
  EXPECT_EQ(raw.head(),
            "GET /api/vod/stream?id=7%20a&type=movie&ext=mkv&seriesId=A12 HTTP/1.1\r\n"
            "Host: " + raw.host() + "\r\n"
            "Accept: */*\r\n"
            "Cookie: ov_session=s1; lang=\"es\"\r\n"
            "\r\n");
}

TEST_F(StreamRequests, ChannelRequestNamesTheDesktopClient) {
  // A channel reply needs only a url; there is no ok field.
  RawServer raw(RawServer::json_reply(R"({"url":"http://cdn.test/live/17.ts?t=a.b"})"));
  window_->url = raw.origin() + "/tv";
  window_->cookies = {{raw.origin() + "/", std::vector<orvanta::platform::Cookie>{{"ov_session", "s1"}}}};
  // With no mode in the reply, the mode is "direct". The ext "ts" comes from the path of the url,
  // not from the ".b" in its query.
  EXPECT_EQ(channel("17"), (ResolvedStream{"http://cdn.test/live/17.ts?t=a.b", "direct", "ts"}));
  // Unlike a title request, a channel request adds desktop=1 and the x-ov-client header.
  EXPECT_EQ(raw.head(),
            "GET /api/xtream/url/17?desktop=1 HTTP/1.1\r\n"
            "Host: " + raw.host() + "\r\n"
            "Accept: */*\r\n"
            "Cookie: ov_session=s1\r\n"
            "x-ov-client: desktop\r\n"
            "\r\n");
}

TEST_F(StreamRequests, EmptyCookieValueIsStillSentAndLoggedAsNoCookie) {
  RawServer raw(RawServer::json_reply(R"({"ok":true,"url":"","mode":""})"));
  window_->url = raw.origin() + "/";
  window_->cookies.clear();
  LogCapture log;
  // The requested ext "a\"b\\" loses its quote and backslash and is sent as "ab". The empty url
  // and mode come back as given, and a title reply without ext yields "mp4", not the requested
  // ext.
  EXPECT_EQ(title("9", std::nullopt, "a\"b\\"), (ResolvedStream{"", "", "mp4"}));
  // With no cookies, an empty "Cookie:" header is still sent.
  EXPECT_EQ(raw.head(), "GET /api/vod/stream?id=9&ext=ab HTTP/1.1\r\nHost: " + raw.host() +
                            "\r\nAccept: */*\r\nCookie:\r\n\r\n");
  // Absent options are logged as None and present ones as Some with escaped quotes. has_cookie is
  // false for the empty cookie.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info resolve_stream_internal: vod_id=9 stream_type=None stream_ext=Some(\"a\\\"b\\\\\") "
                             "series_id=None api_base=" + raw.origin() + " has_cookie=false",
                             "info resolve_stream_internal: status=200 OK vod_id=9",
                         }));
}

// Content-Length promises 100 bytes but the server closes after 10, so the body ends early. A 200
// reply then gives a data error with the reader's detail. A 503 reply is reported by its status
// before the body matters.
TEST_F(StreamRequests, BodyCutShortAfterTheHeadIsAParseError) {
  struct Case {
    const char* status_line;
    const char* title;
    const char* message_start;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", "Error de datos", "Error al procesar respuesta: "},
      {"HTTP/1.1 503 Service Unavailable", "Error del servidor", "El servidor respondió con estado 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    RawServer raw(std::string(c.status_line) + "\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"ok\":true");
    window_->url = raw.origin() + "/";
    StreamResult result = title("1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, "parse-error");
    EXPECT_EQ(result.error().title, c.title);
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
  }
}

TEST_F(StreamRequests, LogLinesOfBothRequests) {
  // The title reply is ok false with error "gone" but no texts, so the warning shows the default
  // title "Error" and message. The channel's 404 shows only in the status record.
  server_.replies["/api/vod/stream"] = {500, "application/json", R"({"ok":false,"error":"gone"})"};
  server_.replies["/api/xtream/url/5"] = {404, "application/json", R"({"url":"http://cdn.test/5.m3u8"})"};
  LogCapture log;
  title("42", "movie");
  channel("5");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "info resolve_stream_internal: vod_id=42 stream_type=Some(\"movie\") stream_ext=None series_id=None "
                "api_base=" + server_.origin() + " has_cookie=true",
                "info resolve_stream_internal: status=500 Internal Server Error vod_id=42",
                "warning resolve_stream_internal: VOD 42 no disponible - error=gone title=Error "
                "message=El contenido no está disponible",
                "info resolve_channel_stream_internal: stream_id=5 api_base=" + server_.origin() + " has_cookie=true",
                "info resolve_channel_stream_internal: status=404 Not Found stream_id=5",
            }));
}

TEST_F(StreamRequests, EveryFailureBecomesItsStreamError) {
  struct Case {
    const char* name;
    bool channel;
    Reply reply;
    StreamError expected;
    bool message_prefix_only = false;
  };
  const std::string html = "<html><body>Not Found</body></html>";
  // Some rules these cases pin down. A non-JSON body on an error status names the status. A JSON
  // body with ok false is used even on a 500. Title replies need ok, and ok true needs a url. A
  // channel reply without url reports its error field, or "no-url" when that is missing too.
  const Case cases[] = {
      {"404 with an HTML body", false, {404, "text/html", html},
       {"parse-error", "Error del servidor", "El servidor respondió con estado 404 Not Found"}},
      {"200 with an empty body", false, {200, "application/json", ""},
       {"parse-error", "Error de datos", "Error al procesar respuesta: "}, true},
      {"500 with an ok false body", false,
       {500, "application/json",
        R"({"ok":false,"error":"vod-missing","error_title":"No encontrado","error_message":"Este título ya no está"})"},
       {"vod-missing", "No encontrado", "Este título ya no está"}},
      {"ok false without texts", false, {200, "application/json", R"({"ok":false})"},
       {"unknown-error", "Error", "El contenido no está disponible"}},
      {"ok true without url", false, {200, "application/json", R"({"ok":true,"mode":"direct"})"},
       {"no-url", "Error de datos", "El servidor no proporcionó una URL de streaming"}},
      {"title reply without ok", false, {200, "application/json", R"({"url":"u"})"},
       {"parse-error", "Error de datos", "Error al procesar respuesta: formato de datos no válido"}},
      {"channel reply with only error", true, {200, "application/json", R"({"error":"channel-off"})"},
       {"channel-off", "Error", "El servidor no proporcionó una URL del canal"}},
      {"channel reply with neither", true, {200, "application/json", R"({})"},
       {"no-url", "Error", "El servidor no proporcionó una URL del canal"}},
      {"channel 502 with HTML", true, {502, "text/html", html},
       {"parse-error", "Error del servidor", "El servidor respondió con estado 502 Bad Gateway"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both paths get the same reply, so whichever routine runs receives it. The channel id "3" is
    // part of its path.
    server_.replies = {{"/api/vod/stream", c.reply}, {"/api/xtream/url/3", c.reply}};
    StreamResult result = c.channel ? channel("3") : title("3");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, c.expected.error);
    EXPECT_EQ(result.error().title, c.expected.title);
    // The reader's detail varies, so only the prefix is fixed; the size check makes sure some
    // detail follows it.
    if (c.message_prefix_only) {
      EXPECT_TRUE(result.error().message.starts_with(c.expected.message)) << result.error().message;
      EXPECT_GT(result.error().message.size(), c.expected.message.size());
    } else {
      EXPECT_EQ(result.error().message, c.expected.message);
    }
  }
}

TEST_F(StreamRequests, ConnectionRefusedIsANetworkError) {
  // Binding port 0 and closing the acceptor yields a port that, a moment later, refuses
  // connections.
  int closed_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }  // the port is closed again here
  window_->url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  for (bool is_channel : {false, true}) {
    StreamResult result = is_channel ? channel("1") : title("1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, "network-error");
    EXPECT_EQ(result.error().title, "Error de conexión");
    EXPECT_TRUE(result.error().message.starts_with("No se pudo conectar al servidor: ")) << result.error().message;
    EXPECT_GT(result.error().message.size(), std::string("No se pudo conectar al servidor: ").size());
  }
}

TEST_F(StreamRequests, FailedCookieReadSendsNothing) {
  // A failed cookie read ends as a session error naming the origin, and no request is sent.
  window_->cookies = {{server_.origin() + "/", fail("store closed")}};
  for (bool is_channel : {false, true}) {
    StreamResult result = is_channel ? channel("1") : title("1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (StreamError{"session-error", "Error de sesión",
                                           "Cookie read error (" + server_.origin() + "): store closed"}));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StreamRequests, CookieThatIsNoHeaderValueSendsNothing) {
  // A value holding CR LF would add a header of its own. The request is refused as a network error
  // before any byte reaches the server.
  window_->cookies = {{server_.origin() + "/", std::vector<orvanta::platform::Cookie>{{"a", "1\r\nX-Injected: yes"}}}};
  StreamResult result = title("1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error, "network-error");
  EXPECT_EQ(result.error().title, "Error de conexión");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StreamRequests, ApiBaseWithoutSchemeIsANetworkError) {
  // Neither a host:port without scheme nor a bare "/" can be connected to; both fail with no
  // request reaching the server.
  for (const std::string& base : {"127.0.0.1:" + std::to_string(server_.port()), std::string("/")}) {
    SCOPED_TRACE(base);
    ApiBaseOverride env(base.c_str());
    StreamResult result = title("1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, "network-error") << result.error().message;
    EXPECT_EQ(result.error().title, "Error de conexión");
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Resolves a channel once the title request is waiting at the server,
// polling without holding the loop's only thread.
asio::awaitable<StreamResult> channel_once_title_waits(ApiServer& server, orvanta::platform::WindowPtr window) {
  // Waits of 5 ms on a timer give the loop's only thread back between checks, so the title
  // transfer keeps running. A blocking wait would stall it.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !server.has_request("/api/vod/stream") && std::chrono::steady_clock::now() < deadline;) {
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  EXPECT_TRUE(server.has_request("/api/vod/stream"));
  // The server keeps the title reply back until this channel request arrives (hold_until).
  co_return co_await resolve_channel_stream_internal(std::move(window), "fast");
}

TEST_F(StreamRequests, WaitingForOneReplyHoldsNoThreadOfTheRuntime) {
  server_.replies["/api/vod/stream"] = {200, "application/json", R"({"ok":true,"url":"slow"})"};
  server_.replies["/api/xtream/url/fast"] = {200, "application/json", R"({"url":"fast.ts"})"};
  server_.hold = "/api/vod/stream";
  server_.hold_until = "/api/xtream/url/fast";
  // If the waiting title transfer held this one thread, the channel request could never go out.
  // The hold would then run its full 60 s and hold_met would stay false.
  asio::io_context io;  // a single thread runs both resolutions
  auto slow = asio::co_spawn(io, resolve_stream_internal(window_, "1", {}, {}, {}), asio::use_future);
  auto fast = asio::co_spawn(io, channel_once_title_waits(server_, window_), asio::use_future);
  io.run();
  EXPECT_EQ(slow.get(), (ResolvedStream{"slow", "direct", "mp4"}));
  EXPECT_EQ(fast.get(), (ResolvedStream{"fast.ts", "direct", "ts"}));
  // True only when the channel request reached the server while the title reply was still held.
  EXPECT_TRUE(server_.hold_met);
}

TEST_F(StreamRequests, ReaderTextNeverReachesTheUser) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Each body makes the JSON reader fail a different way. Its error text never becomes the message
  // the user sees.
  const Case cases[] = {
      {"a Latin-1 byte", "{\"ok\":true,\"url\":\"\xff\"}"},
      {"an unterminated long string", "{\"ok\":true,\"url\":\"" + std::string(1'000'000, 'a')},
      {"markup after a NUL byte", "{\"ok\":true,\"url\":\"http://x/a.mp4\"}\0<html>oops</html>"s},
      {"a bare word cut inside a character", "\xC3\xA9t\xC3\xA9"},
      {"a long string where a boolean belongs", "{\"ok\":\"" + std::string(1'000'000, 'b') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.replies["/api/vod/stream"] = {200, "application/json", c.body};
    LogCapture log;
    StreamResult result = title("8");
    ASSERT_FALSE(result) << result->url;
    EXPECT_EQ(result.error(),
              (StreamError{"parse-error", "Error de datos", "Error al procesar respuesta: formato de datos no válido"}));
    // stream_outcome turns the result into text for the page. That text must parse as JSON even
    // after these bodies.
    auto outcome = stream_outcome(result);
    EXPECT_FALSE(outcome.ok);
    auto page_value = nlohmann::json::parse(outcome.json_text);
    EXPECT_EQ(page_value["error"], "parse-error");

    // The reader's own text is logged instead, short and valid UTF-8.
    auto lines = log.lines();
    // Three records: the request, the status, and the warning about the undecodable reply.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("warning resolve_stream_internal: reply not decodable: ")) << lines[2];
    // Even with 1,000,000-byte strings or a 0xFF byte in the body, the warning stays under 400
    // bytes and is valid UTF-8.
    EXPECT_LT(lines[2].size(), 400u);
    EXPECT_TRUE(orvanta::text::is_valid_utf8(lines[2])) << lines[2];
  }
}

// Each entry under /proc/self/task is one thread of this process.
std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// A loopback HTTP server that holds every title request until it is opened,
// then answers each with an address made from its id.
class GatedServer {
 public:
  GatedServer() {
    server_.Get("/api/vod/stream", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait_for(lock, 60s, [&] { return open_; });
      response.set_content(R"({"ok":true,"url":"http://cdn.test/)" + request.get_param_value("id") + R"(.mp4"})",
                           "application/json");
    });
    port_ = serve(server_, thread_);
  }
  ~GatedServer() {
    // Opening first lets held handlers return at once, so stop and join need not wait out their 60
    // s.
    open();
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool wait_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return held_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

TEST_F(StreamRequests, ManyConcurrentResolutionsRunOnAFixedNumberOfThreads) {
  constexpr int RESOLUTIONS = 300;
  static_assert(RESOLUTIONS <= BURST);
  GatedServer server;
  window_->url = server.origin() + "/";
  asio::io_context io;
  // The guard keeps run from returning while nothing is queued. Resetting it below lets the loop
  // end once idle.
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });  // the runtime: one thread
  // The baseline already includes the loop thread and the servers' workers. The checks below allow
  // at most 2 more threads while 300 transfers are in flight.
  const std::size_t before = thread_count();

  std::vector<std::future<StreamResult>> results;
  for (int i = 0; i < RESOLUTIONS; ++i) {
    results.push_back(asio::co_spawn(io, resolve_stream_internal(window_, std::to_string(i), {}, {}, {}),
                                     asio::use_future));
  }
  // At least 4 held requests show transfers are under way before threads are counted.
  ASSERT_TRUE(server.wait_held(4));
  EXPECT_LE(thread_count(), before + 2) << "transfers must not get threads of their own";
  server.open();
  for (int i = 0; i < RESOLUTIONS; ++i) {
    EXPECT_EQ(results[i].get(), (ResolvedStream{"http://cdn.test/" + std::to_string(i) + ".mp4", "direct", "mp4"}));
  }
  EXPECT_LE(thread_count(), before + 2);
  work.reset();
  loop.join();
}

// Accepts connections and never answers; tells when a peer has closed its end.
class StalledServer {
 public:
  StalledServer() {
    // A backlog of BURST queues all 100 connects even while the accept loop is busy.
    acceptor_.listen(BURST);
    thread_ = std::thread([this] {
      for (;;) {
        asio::error_code error;
        asio::ip::tcp::socket socket = acceptor_.accept(error);
        // The destructor sets stopping_ and then connects, so the blocked accept returns and the
        // loop ends. That wake connection is not kept.
        if (error || stopping_) return;
        std::lock_guard lock(mutex_);
        sockets_.push_back(std::move(socket));
        changed_.notify_all();
      }
    });
  }
  ~StalledServer() {
    // Set before the wake connect, so the accept it ends sees the flag and returns.
    stopping_ = true;
    asio::error_code error;
    asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), error);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  bool wait_accepted(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return sockets_.size() >= count; });
  }
  // True when every accepted connection was closed by the client.
  bool all_closed_by_peer() {
    std::lock_guard lock(mutex_);
    // Each read blocks, first draining the request head, until end of file or reset shows the
    // client closed its end. Any other error counts as not closed by the peer.
    for (auto& socket : sockets_) {
      asio::error_code error;
      std::vector<char> buffer(4096);
      // The request head is waiting first; end of file follows once the client closed.
      while (!error) socket.read_some(asio::buffer(buffer), error);
      if (error != asio::error::eof && error != asio::error::connection_reset) return false;
    }
    return true;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<asio::ip::tcp::socket> sockets_;
  std::thread thread_;
};

// Transfers that never get an answer must leave no threads behind and must close their connections
// once their runtime is gone.
TEST_F(StreamRequests, StalledServerKeepsNoThreadsOnceTheRuntimeMovesOn) {
  constexpr int RESOLUTIONS = 100;
  static_assert(RESOLUTIONS <= BURST);
  StalledServer server;
  window_->url = server.origin() + "/";
  const std::size_t before = thread_count();
  {
    asio::io_context io;
    for (int i = 0; i < RESOLUTIONS; ++i) {
      asio::co_spawn(io, resolve_stream_internal(window_, std::to_string(i), {}, {}, {}), asio::detached);
    }
    std::thread loop([&] { io.run(); });
    EXPECT_TRUE(server.wait_accepted(RESOLUTIONS));
    EXPECT_LE(thread_count(), before + 2);
    // Stopping abandons the waiting transfers. Destroying io at the end of the block destroys
    // their suspended coroutines, and with them their sockets.
    io.stop();
    loop.join();
  }  // the runtime ends with every transfer still waiting
  // A joined thread can stay listed for a moment.
  EXPECT_TRUE(wait_until([&] { return thread_count() <= before; })) << thread_count() << " threads, " << before << " before";
  EXPECT_TRUE(server.all_closed_by_peer());
}

// Addresses that no request can carry.

struct OverlongCase {
  const char* name;
  bool channel;
  std::string id;
};

// The address each routine builds for an id of unreserved characters.
std::string address_for(const std::string& origin, bool channel, const std::string& id) {
  // Unreserved characters are sent as they are, so for such ids this is the exact address sent.
  return channel ? origin + "/api/xtream/url/" + id + "?desktop=1" : origin + "/api/vod/stream?id=" + id;
}

// The length of id that makes the address exactly `length` bytes long.
std::size_t id_length_for(const std::string& origin, bool channel, std::size_t length) {
  return length - address_for(origin, channel, "").size();
}

TEST_F(StreamRequests, AddressLongerThanTheLimitIsRefusedBeforeAnyTransfer) {
  const std::string origin = server_.origin();
  // Ids from just one byte over the limit up to 15 MiB, for both routines.
  const OverlongCase cases[] = {
      {"title id of 1 MiB", false, std::string(1 << 20, '1')},
      {"title id of 15 MiB", false, std::string(15 << 20, '1')},
      {"title id one byte too long", false, std::string(id_length_for(origin, false, MAX_ADDRESS_LENGTH + 1), 'a')},
      {"channel id of 1 MiB", true, std::string(1 << 20, '1')},
      {"channel id one byte too long", true, std::string(id_length_for(origin, true, MAX_ADDRESS_LENGTH + 1), 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t length = address_for(origin, c.channel, c.id).size();
    LogCapture log;
    StreamResult result = c.channel ? channel(c.id) : title(c.id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, "request-error");
    EXPECT_EQ(result.error().title, "Error de solicitud");
    // The length in the message is that of the address as built, as computed above.
    EXPECT_EQ(result.error().message,
              fmt::format("La dirección de la solicitud es demasiado larga: {} bytes, el máximo es {}", length,
                          MAX_ADDRESS_LENGTH));
    const char* routine = c.channel ? "resolve_channel_stream_internal" : "resolve_stream_internal";
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the first 200 bytes are compared, so anything the record adds after this text is not
    // checked.
    EXPECT_EQ(lines[0].substr(0, 200), fmt::format("warning {}: address of {} bytes refused, the limit is {}",
                                                   routine, length, MAX_ADDRESS_LENGTH));
  }
  // No case sent a request.
  EXPECT_TRUE(server_.requests().empty());
}

// The limit counts the address as sent: an id that percent-encoding triples.
TEST_F(StreamRequests, AddressLimitCountsTheEncodedId) {
  // plain is the id length that puts the address exactly at the limit.
  const std::size_t plain = id_length_for(server_.origin(), false, MAX_ADDRESS_LENGTH);
  // A space encodes to "%20", three bytes. plain/3+1 spaces give at least plain+1 bytes: with
  // plain 100, 34 spaces encode to 102 bytes. Counted unencoded, the id would be far under the
  // limit.
  StreamResult result = title(std::string(plain / 3 + 1, ' '));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error, "request-error");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StreamRequests, AddressAtTheLimitIsSentWhole) {
  server_.replies["/api/vod/stream"] = {200, "application/json", R"({"ok":true,"url":"http://cdn.test/a.mp4"})"};
  for (bool is_channel : {false, true}) {
    SCOPED_TRACE(is_channel ? "channel" : "title");
    // An id that brings the address to exactly the limit must be accepted and arrive whole.
    const std::string id(id_length_for(server_.origin(), is_channel, MAX_ADDRESS_LENGTH), 'a');
    // The channel id is part of the path, so each id's path needs its own reply.
    server_.replies["/api/xtream/url/" + id] = {200, "application/json", R"({"url":"http://cdn.test/live.ts"})"};
    StreamResult result = is_channel ? channel(id) : title(id);
    ASSERT_TRUE(result) << result.error().message;
    const std::string sent = address_for(server_.origin(), is_channel, id).substr(server_.origin().size());
    ASSERT_FALSE(server_.requests().empty());
    // The recorded request line holds the full path and query, unshortened.
    EXPECT_EQ(server_.requests().back().line, "GET " + sent + " HTTP/1.1");
  }
}

}  // namespace
