/*
 * Decides whether this process is the one running copy for an identifier or hands its start over
 * to a copy already running, using a lock file and a Unix stream socket in the user's temporary
 * folder. claim_instance first tries forward(), which sends the arguments and working directory as
 * one JSON line and waits for "ok". If nobody listens, the caller takes the lock with flock and
 * binds the socket, and a Primary then holds both. After listen() is called, Primary accepts on
 * its own thread and passes each parsed start to the callback on that thread.
 */
#include "platform/linux/single_instance_unix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log.h"
#include "platform/paths.h"

namespace orvanta::platform::linux_backend {
namespace {

const std::string TARGET = "orvanta_desktop::platform::single_instance";
// One mebibyte bounds a message line on both the reading and the writing side.
constexpr std::size_t MAX_MESSAGE = 1 << 20;
// How long the running copy gives a second start to hand over, and how long
// a second start waits for the running copy.
constexpr std::chrono::seconds CLIENT_TIME_LIMIT{5};
constexpr std::chrono::seconds HANDOVER_TIME_LIMIT{10};

using asio::local::stream_protocol;
using asio::experimental::as_tuple;

// Owns one descriptor and closes it on destruction. A moved-from Fd holds -1.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands this object's old descriptor to `other`, which closes it when it is destroyed.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// sun_path must also hold the terminating NUL, so the size check uses >= (on Linux sun_path is 108
// bytes, so at most 107 characters fit).
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return fail("socket path too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A
// send timeout shows as -1 and gives false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads byte by byte so nothing past the newline is taken from the socket. End of stream, an error
// or MAX_MESSAGE bytes also end the line, without a newline.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < MAX_MESSAGE) {
    ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// NobodyListens lets the caller try to become the running copy. Done means this start was taken
// over. NoAnswer means a listener exists but did not finish the exchange.
enum class Handover { NobodyListens, Done, NoAnswer };

// Hands this start over to the running copy, which answers "ok".
Handover forward(const sockaddr_un& address, const SecondStart& self) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Handover::NobodyListens;
  // Bounds the connect on a full backlog, the write and the wait for the answer.
  timeval limit{.tv_sec = HANDOVER_TIME_LIMIT.count(), .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EAGAIN or EINPROGRESS means a listener exists whose backlog stayed full past the time limit.
    // Any other error, such as a missing or stale socket file, counts as nobody listening.
    return errno == EAGAIN || errno == EINPROGRESS ? Handover::NoAnswer : Handover::NobodyListens;
  }
  nlohmann::json message = {{"args", self.args}, {"cwd", self.cwd}};
  // A compact dump escapes newlines inside strings, so the trailing "\n" alone frames the message.
  // Invalid UTF-8 is replaced with U+FFFD instead of throwing.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!write_all(fd.get(), text)) return Handover::NoAnswer;
  return read_line(fd.get()) == "ok" ? Handover::Done : Handover::NoAnswer;
}

// Serves second starts one coroutine each, so one that stalls holds up no
// other; each gets CLIENT_TIME_LIMIT to say what it has to say.
class Primary final : public SingleInstance {
 public:
  // The acceptor takes over the listening descriptor through release(). lock_ keeps the flock held
  // for as long as this object lives.
  Primary(Fd lock, Fd listener) : lock_(std::move(lock)), acceptor_(io_) {
    acceptor_.assign(stream_protocol(), listener.release());
  }
  ~Primary() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void listen(std::function<void(SecondStart)> on_second_start) override {
    asio::co_spawn(io_, accept_loop(std::move(on_second_start)), asio::detached);
    // Call once. A second call would assign over a joinable std::thread, which calls
    // std::terminate.
    thread_ = std::thread([this] { io_.run(); });
  }

 private:
  asio::awaitable<void> accept_loop(std::function<void(SecondStart)> on_second_start) {
    for (;;) {
      auto [error, client] = co_await acceptor_.async_accept(as_tuple(asio::use_awaitable));
      if (error == asio::error::operation_aborted) co_return;
      if (error) {
        // Out of descriptors, for instance: try again shortly rather than spin.
        log::logger(TARGET)->warn("single-instance accept failed: {}", error.message());
        asio::steady_timer pause(io_, std::chrono::milliseconds(100));
        co_await pause.async_wait(as_tuple(asio::use_awaitable));
        continue;
      }
      // A peer with another user id is dropped, and its socket closes as `client` goes out of
      // scope.
      if (!same_user(client.native_handle())) continue;
      asio::co_spawn(io_, serve(std::move(client), on_second_start), asio::detached);
    }
  }

  asio::awaitable<void> serve(stream_protocol::socket client, std::function<void(SecondStart)> on_second_start) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(io_, CLIENT_TIME_LIMIT);
    std::string line;
    // Reading races the timer, and the first to finish cancels the other. Index 1 means the timer
    // won.
    auto outcome = co_await (
        asio::async_read_until(client, asio::dynamic_buffer(line, MAX_MESSAGE), '\n', as_tuple(asio::use_awaitable)) ||
        deadline.async_wait(as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) {
      log::logger(TARGET)->warn("a second start did not hand over within {} s", CLIENT_TIME_LIMIT.count());
      co_return;
    }
    auto [error, length] = std::get<0>(outcome);
    if (error) co_return;
    // length counts through the newline. For example, {"args":[],"cwd":"/"} plus "\n" gives 22,
    // and 21 characters are parsed.
    auto start = parse(line.substr(0, length - 1));
    deadline.expires_after(CLIENT_TIME_LIMIT);
    co_await (asio::async_write(client, asio::buffer(std::string_view("ok\n")), as_tuple(asio::use_awaitable)) ||
              deadline.async_wait(as_tuple(asio::use_awaitable)));
    // A malformed message still gets "ok" but reaches no callback.
    if (start) on_second_start(std::move(*start));
  }

  // The folder is private already; the peer check keeps it so if it is not.
  static bool same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials of the connecting process, and a failed query counts as a
    // mismatch.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
  }

  static std::optional<SecondStart> parse(const std::string& line) {
    // With exceptions off, bad JSON becomes a discarded value, which is_object rejects. A
    // non-string argument rejects the whole message, and extra keys are ignored.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string()) return std::nullopt;
    SecondStart start;
    for (const auto& arg : message["args"]) {
      if (!arg.is_string()) return std::nullopt;
      start.args.push_back(arg.get<std::string>());
    }
    start.cwd = message["cwd"].get<std::string>();
    return start;
  }

  Fd lock_;
  asio::io_context io_;
  stream_protocol::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace

Result<InstanceClaim> claim_instance(const std::string& identifier, const SecondStart& self) {
  auto dir = temp_dir();
  if (!dir) return fail(dir.error());
  auto socket_path = *dir / (identifier + ".instance");
  auto lock_path = *dir / (identifier + ".lock");
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());

  // A copy that holds the lock but does not listen yet is still starting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    switch (forward(*address, self)) {
      case Handover::Done:
        return InstanceClaim{};
      case Handover::NoAnswer:
        return fail(fmt::format("the running copy did not take over this start within {} s",
                                HANDOVER_TIME_LIMIT.count()));
      case Handover::NobodyListens:
        break;
    }

    // O_NOFOLLOW refuses a symlink at the lock path. If flock fails, this descriptor closes at the
    // end of the iteration and is reopened on the next one.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(fmt::format("cannot open {}: {}", lock_path.string(), std::strerror(errno)));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!listener) return fail(std::string("cannot create socket: ") + std::strerror(errno));
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
          ::listen(listener.get(), 16) != 0) {
        return fail(fmt::format("cannot listen on {}: {}", socket_path.string(), std::strerror(errno)));
      }
      return InstanceClaim{std::make_unique<Primary>(std::move(lock), std::move(listener))};
    }
    // With 50 ms pauses, this allows about 200 attempts before giving up.
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("another copy holds the instance lock but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvanta::platform::linux_backend
