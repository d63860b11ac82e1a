// Concurrent title resolutions against the demo service on a loopback port
// of its own: all started at once on a runtime of four threads, then the
// process's thread count and peak memory printed.
//
// Run: ./build/bench/stream-resolutions-bench [COUNT]   (default 10,000)

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "commands/stream.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using orvanta::commands::stream::StreamResult;

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

int free_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// Ten thousand sockets need more descriptors than the usual soft limit; the
// demo service started below inherits the raised one.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

struct DemoService {
  pid_t pid = -1;
  int port = 0;

  DemoService() : port(free_loopback_port()) {
    const std::string program = ORVANTA_BINARY_DIR "/demo-service";
    const std::string media = ORVANTA_BINARY_DIR "/media";
    const std::string port_text = std::to_string(port);
    pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), program.c_str(), "--port", port_text.c_str(), "--media", media.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~DemoService() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // A session cookie, once the service answers.
  std::optional<std::string> sign_in() const {
    httplib::Client client("127.0.0.1", port);
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (auto reply = client.Post("/api/demo/sign-in"); reply && reply->status == 200) {
        return nlohmann::json::parse(reply->body).value("session", "");
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 10'000;
  raise_descriptor_limit();
  spdlog::set_level(spdlog::level::err);  // two info lines per resolution otherwise

  DemoService service;
  auto session = service.sign_in();
  if (!session) {
    std::fprintf(stderr, "the demo service did not answer\n");
    return 1;
  }
  auto window = std::make_shared<test_support::FakeWindow>();
  window->url = service.origin() + "/page/index.html";
  window->cookies = {{service.origin() + "/", std::vector<orvanta::platform::Cookie>{{"ov_session", *session}}}};

  asio::thread_pool runtime(4);
  const std::size_t threads_before = thread_count();
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<StreamResult>> results;
  results.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    results.push_back(asio::co_spawn(
        runtime, orvanta::commands::stream::resolve_stream_internal(window, std::to_string(i), {}, {}, {}),
        asio::use_future));
  }
  std::size_t threads_peak = thread_count();
  std::map<std::string, int> outcomes;
  for (auto& result : results) {
    while (result.wait_for(10ms) != std::future_status::ready) threads_peak = std::max(threads_peak, thread_count());
    StreamResult resolved = result.get();
    ++outcomes[resolved ? "resolved" : resolved.error().error];
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  threads_peak = std::max(threads_peak, thread_count());

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%d concurrent resolutions against the demo service in %.2f s\n", count, seconds);
  for (const auto& [outcome, number] : outcomes) std::printf("  %-16s %d\n", outcome.c_str(), number);
  std::printf("threads: %zu before, %zu at most while resolving (runtime of 4 workers)\n", threads_before,
              threads_peak);
  std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  runtime.join();
  return outcomes["resolved"] == count ? 0 : 1;
}
