// The demo service owns its port: a second one fails plainly, and a restart
// right after a stop binds at once.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;

// A port that nothing listens on now.
int free_port() {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

class Service {
 public:
  Service(int port, const std::string& scenario) : port_(port), scenario_(scenario) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string port_text = std::to_string(port);
      ::execl(DEMO_SERVICE, DEMO_SERVICE, "--port", port_text.c_str(), "--scenario", scenario.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Service() { stop(); }

  // The exit status once it has ended by itself.
  std::optional<int> exited(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // Whether this service, not another one, answers on the port.
  bool answers(std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      httplib::Client client("127.0.0.1", port_);
      auto response = client.Get("/test/scenario");
      if (response && response->body == scenario_) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int port_;
  std::string scenario_;
  pid_t pid_ = -1;
};

TEST(DemoService, SecondServiceOnTheSamePortFailsAndARestartBinds) {
  const int port = free_port();
  Service first(port, "first");
  ASSERT_TRUE(first.answers());

  Service second(port, "second");
  EXPECT_EQ(second.exited(20s), 1);
  // Every connection still reaches the first one.
  for (int i = 0; i < 20; ++i) {
    httplib::Client client("127.0.0.1", port);
    auto response = client.Get("/test/scenario");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "first");
  }

  // The connections above leave the port in TIME_WAIT.
  first.stop();
  Service restarted(port, "restarted");
  EXPECT_TRUE(restarted.answers());
}

}  // namespace
