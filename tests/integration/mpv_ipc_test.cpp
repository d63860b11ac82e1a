// send_command against a scripted Unix-socket server that answers like mpv,
// or misbehaves on purpose.
#include <chrono>
#include <random>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "mpv/ipc.h"
#include "platform/ipc_transport.h"
#include "unit/mpv_test_support.h"

namespace orvanta::mpv {
namespace {

using asio::local::stream_protocol;
using namespace std::chrono_literals;

// Two random 32-bit words give each exchange its own endpoint, so leftovers of another test or run
// cannot answer.
std::string test_pipe_name() {
  std::random_device random;
  return fmt::format("orvanta-mpv-test-{:08x}{:08x}", random(), random());
}

// What the server does after it has read the request line.
struct Script {
  // listen_after delays creating the endpoint, and reply_after delays the reply once the request
  // line is read.
  std::chrono::milliseconds listen_after{0};  // the endpoint appears late
  std::chrono::milliseconds reply_after{0};
  std::string reply;  // written in one write; nothing when empty
};

struct Outcome {
  Result<nlohmann::json> reply;
  std::string request;  // the line the server received
  std::chrono::milliseconds elapsed;
};

// Runs the scripted server and send_command on one io_context, and io.run returns once both
// coroutines end. The server accepts one connection, reads through the first newline, waits,
// writes the reply and unlinks its path.
Outcome exchange(const Script& script, const std::string& action, std::optional<std::string> value = {}) {
  const std::string pipe = test_pipe_name();
  const std::string path = *platform::ipc_endpoint_path(pipe);
  asio::io_context io;
  std::string request;

  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(io, script.listen_after);
    co_await timer.async_wait(asio::use_awaitable);
    // The acceptor is made only after the delay, so until then connecting finds no endpoint and
    // send_command has to retry.
    stream_protocol::acceptor acceptor(io, stream_protocol::endpoint(path));
    auto peer = co_await acceptor.async_accept(asio::use_awaitable);
    asio::streambuf input;
    std::size_t length = co_await asio::async_read_until(peer, input, '\n', asio::use_awaitable);
    // The length from async_read_until includes the newline, so request keeps it. Bytes after the
    // newline are ignored.
    request.assign(asio::buffers_begin(input.data()), asio::buffers_begin(input.data()) + static_cast<long>(length));
    timer.expires_after(script.reply_after);
    co_await timer.async_wait(asio::use_awaitable);
    // With an empty reply the socket closes unwritten when the coroutine ends. A write error is
    // ignored because the client may already have given up, as in the timeout test.
    if (!script.reply.empty()) {
      auto [error, written] = co_await asio::async_write(peer, asio::buffer(script.reply),
                                                         asio::experimental::as_tuple(asio::use_awaitable));
      (void)error;
    }
    ::unlink(path.c_str());
  }, asio::detached);

  // The elapsed time covers io.run, including the server's delays.
  auto started = std::chrono::steady_clock::now();
  auto future = asio::co_spawn(io, send_command(pipe, action, std::move(value)), asio::use_future);
  io.run();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ::unlink(path.c_str());
  return {future.get(), request, elapsed};
}

// expected is the dump of the parsed reply. nlohmann::json sorts object keys, which is why data,
// error, request_id appear in that order. The event line is skipped before the reply. A reply of
// only blanks gives {}. A close with no answer yields {"status":"ok"}.
TEST(MpvIpc, RepliesAsMpvWrites) {
  struct Case {
    const char* name;
    Script script;
    const char* expected;
  };
  const Case cases[] = {
      {"event line before the reply",
       {.reply = "{\"event\":\"playback-restart\"}\n{\"data\":false,\"request_id\":0,\"error\":\"success\"}\n"},
       R"({"data":false,"error":"success","request_id":0})"},
      {"only blanks", {.reply = "\n  \r\n\t\n"}, "{}"},
      {"closed without an answer", {}, R"({"status":"ok"})"},
      {"endpoint appears during the retries", {.listen_after = 300ms, .reply = "{\"error\":\"success\"}\n"},
       R"({"error":"success"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = exchange(c.script, "get-property", "pause");
    // The action get-property with value pause becomes the get_property command,
    // newline-terminated.
    EXPECT_EQ(outcome.request, "{\"command\":[\"get_property\",\"pause\"]}\n");
    ASSERT_TRUE(outcome.reply) << outcome.reply.error();
    EXPECT_EQ(outcome.reply->dump(), c.expected);
  }
}

// 40000 bytes exceed IPC_READ_BUFFER_SIZE, so the cut text fails to parse. The error then ends
// with exactly the first IPC_READ_BUFFER_SIZE bytes received.
TEST(MpvIpc, ReplyBeyondTheBufferIsCut) {
  const std::string reply = "{\"data\":\"" + std::string(40000, 'x') + "\"}\n";
  auto outcome = exchange({.reply = reply}, "get-tracks");
  ASSERT_FALSE(outcome.reply);
  // The marker is a space, an em dash and "raw: ".
  const std::string marker = " \u2014 raw: ";
  auto at = outcome.reply.error().find(marker);
  ASSERT_NE(at, std::string::npos) << outcome.reply.error().substr(0, 200);
  EXPECT_TRUE(outcome.reply.error().starts_with("JSON parse error: "));
  EXPECT_EQ(outcome.reply.error().substr(at + marker.size()), reply.substr(0, IPC_READ_BUFFER_SIZE));
}

// The server replies only after 4000 ms. The client must give up on its own deadline, and the
// server's later write error is ignored.
TEST(MpvIpc, ReplyAfterTheDeadlineTimesOut) {
  auto outcome = exchange({.reply_after = 4000ms, .reply = "{\"error\":\"success\"}\n"}, "pause");
  // The pause action sends set_property pause true.
  EXPECT_EQ(outcome.request, "{\"command\":[\"set_property\",\"pause\",true]}\n");
  ASSERT_FALSE(outcome.reply);
  EXPECT_EQ(outcome.reply.error(), "mpv IPC response timeout");
  EXPECT_GE(outcome.elapsed, IPC_RESPONSE_TIMEOUT);
}

// A player that hangs accepts connections and reads nothing: a request too
// big for the socket's buffer fails at the write instead of waiting for room.
TEST(MpvIpc, PeerThatNeverReadsFailsTheWrite) {
  const std::string pipe = test_pipe_name();
  const std::string path = *platform::ipc_endpoint_path(pipe);
  // A 1 MiB value of '5' digits is far larger than the socket's buffer.
  const std::string value(1 << 20, '5');
  asio::io_context io;
  stream_protocol::acceptor acceptor(io, stream_protocol::endpoint(path));
  std::optional<stream_protocol::socket> peer;
  asio::steady_timer give_up(io, 60s);  // only a write without a deadline waits this long

  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    peer.emplace(co_await acceptor.async_accept(asio::use_awaitable));
    // The client coroutine cancels give_up as soon as send_command returns. Only if the 60 s run
    // out is the peer closed here.
    auto [cancelled] = co_await give_up.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!cancelled) peer->close();  // ends such a write with a broken pipe
  }, asio::detached);
  Result<nlohmann::json> reply = fail("no reply");
  bool peer_still_open = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    reply = co_await send_command(pipe, "seek", value);
    // Recorded before give_up is cancelled, so true means the write failed while the peer was
    // still open.
    peer_still_open = peer && peer->is_open();
    give_up.cancel();
  }, asio::detached);
  io.run();
  ::unlink(path.c_str());

  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Pipe write error: ")) << reply.error();
  EXPECT_TRUE(peer_still_open) << "the write ended only when the peer went away";

  // The request's connection is closed: what it wrote ends in end of file.
  ASSERT_TRUE(peer && peer->is_open());
  std::string received;
  asio::error_code error;
  // The client closed its end, so reading drains what was written and then reports end of file.
  asio::read(*peer, asio::dynamic_buffer(received), error);
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_TRUE(received.starts_with("{\"command\":[\"seek\",\"555")) << received.substr(0, 40);
  // Fewer bytes than the value arrived, so the write was cut short rather than completed.
  EXPECT_LT(received.size(), value.size());
}

TEST(MpvIpc, NoListenerGivesTheConnectionErrorAfterEveryPause) {
  const std::string pipe = test_pipe_name();
  auto started = std::chrono::steady_clock::now();
  auto reply = testing::run_task(send_command(pipe, "quit"));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Cannot connect to mpv pipe: " + *platform::ipc_endpoint_path(pipe));
  // 3150 ms is the least total that the seven pauses between connection attempts add up to.
  EXPECT_GE(elapsed, 3150ms);  // the seven pauses
}

// "Pause" with a capital letter is no known action. It must be rejected before any connection is
// attempted.
TEST(MpvIpc, UnknownActionTouchesNoEndpoint) {
  const std::string pipe = test_pipe_name();
  const std::string path = *platform::ipc_endpoint_path(pipe);
  asio::io_context io;
  stream_protocol::acceptor acceptor(io, stream_protocol::endpoint(path));
  // Non-blocking accept returns would_block at once when nothing has connected, instead of
  // hanging.
  acceptor.non_blocking(true);
  auto reply = testing::run_task(send_command(pipe, "Pause"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Unknown mpv command: Pause");
  std::error_code error;
  // The kernel queues a connection even though this io_context never runs, so would_block proves
  // none was made.
  auto peer = acceptor.accept(error);
  EXPECT_EQ(error, asio::error::would_block);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace orvanta::mpv
