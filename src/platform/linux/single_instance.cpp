/*
 * Lets one copy run per identifier. A starting copy first offers its arguments and working
 * directory to a running copy over a Unix socket in temp_dir(). If nobody answers, it takes an
 * exclusive flock on a lock file and listens on that socket itself. The lock decides which copy is
 * primary; the socket only carries one JSON line per start, answered by "ok". The primary's thread
 * hands each well-formed start to a callback until the primary is destroyed.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log.h"
#include "platform/paths.h"

namespace orvanta::platform::linux_backend {
namespace {

const std::string TARGET = "orvanta_desktop::platform::single_instance";
// A line is cut off after 1 MiB (1048576 bytes).
constexpr std::size_t MAX_MESSAGE = 1 << 20;

// Owns one descriptor and closes it on destruction. A moved-from Fd holds -1.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL. On Linux it is 108 bytes, which leaves 107 for
  // the path.
  if (path.native().size() >= sizeof address.sun_path) return fail("socket path too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer produce an error instead of SIGPIPE.
    ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < MAX_MESSAGE) {
    // Reads one byte at a time so nothing past the newline is consumed. End of stream or an error
    // returns what was read so far, and the newline is never included.
    ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// Hands this start over to the running copy; false when nobody listens.
bool forward(const sockaddr_un& address, const SecondStart& self) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // Fails when the socket file is missing or nobody listens on it, for example a file left by an
  // earlier copy.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  nlohmann::json message = {{"args", self.args}, {"cwd", self.cwd}};
  // The replace handler substitutes invalid UTF-8 in arguments instead of throwing.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!write_all(fd.get(), text)) return false;
  // Only the exact reply "ok" counts as handed over.
  return read_line(fd.get()) == "ok";
}

class Primary final : public SingleInstance {
 public:
  Primary(Fd lock, Fd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {}
  ~Primary() override {
    // shutdown makes the blocked accept4 fail, so the loop sees stopping_ and ends. The join
    // finishes before the listener and lock are closed, since members are destroyed after this
    // body.
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  void listen(std::function<void(SecondStart)> on_second_start) override {
    // Call at most once: assigning to a thread_ that is still joinable calls std::terminate.
    // on_second_start runs on this listener thread.
    thread_ = std::thread([this, on_second_start = std::move(on_second_start)] {
      while (!stopping_) {
        Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        // A connection from another user is closed without an answer.
        if (!same_user(client.get())) continue;
        auto start = parse(read_line(client.get()));
        // Even a malformed message gets "ok", so the second copy stops trying. Only parsed starts
        // reach the callback.
        write_all(client.get(), "ok\n");
        if (start) on_second_start(std::move(*start));
      }
    });
  }

 private:
  // The folder is private already; the peer check keeps it so if it is not.
  static bool same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
  }

  static std::optional<SecondStart> parse(const std::string& line) {
    // Parsing without exceptions yields a discarded value on bad JSON, and that value fails
    // is_object.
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
  Fd listener_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace

Result<InstanceClaim> claim_instance(const std::string& identifier, const SecondStart& self) {
  // The identifier names both files, `<identifier>.instance` and `<identifier>.lock`, in the
  // shared temp folder.
  auto dir = temp_dir();
  if (!dir) return fail(dir.error());
  auto socket_path = *dir / (identifier + ".instance");
  auto lock_path = *dir / (identifier + ".lock");
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());

  // A copy that holds the lock but does not listen yet is still starting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Success means a running copy took this start, and the empty claim tells the caller so.
    if (forward(*address, self)) return InstanceClaim{};

    // O_NOFOLLOW refuses a symbolic link at the lock path.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(fmt::format("cannot open {}: {}", lock_path.string(), std::strerror(errno)));
    // Holding the lock proves no primary is alive, so any socket file left over is stale. It is
    // removed because bind fails on an existing path.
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
    // The lock is held but nobody answers. Retrying every 50 ms for 10 s is about 200 rounds
    // before giving up.
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("another copy holds the instance lock but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvanta::platform::linux_backend
