// Concurrent title resolutions against the demo service on a loopback port
// of its own: the client's resolve_stream_internal, all started at once on a
// runtime of four threads, beside a plain libcurl multi loop on one thread
// that makes the same requests (same address, same cookie, one connection
// per request) and reads the replies with the same JSON reader. The two take
// turns over several rounds, each side in a process of its own, so that its
// peak resident memory is its own; wall time, CPU time (user and system),
// peak resident memory and threads are printed for both, and the median and
// range of the per-round ratios.
//
// Run: ./build/bench/stream-resolutions-bench [COUNT] [ROUNDS]   (default 10,000 and 5)

#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "commands/stream_address.h"
#include "commands/stream_records.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using orvanta::commands::stream::StreamResult;
using Clock = std::chrono::steady_clock;

constexpr const char* SESSION_COOKIE = "ov_session";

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
// demo service and the sides started below inherit the raised one.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string origin_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A session cookie's value, once the service answers.
std::optional<std::string> sign_in(int port) {
  httplib::Client client("127.0.0.1", port);
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    if (auto reply = client.Post("/api/demo/sign-in"); reply && reply->status == 200) {
      return nlohmann::json::parse(reply->body).value("session", "");
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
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
};

// What one side did, measured inside its own process around the requests.
struct Figures {
  double wall_s = 0;
  double user_s = 0;
  double system_s = 0;
  double peak_rss_mib = 0;  // of the side's own process image
  std::size_t threads_before = 0;
  std::size_t threads_peak = 0;
  std::map<std::string, int> outcomes;

  double cpu_s() const { return user_s + system_s; }
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The peak resident memory of this process image (VmHWM): unlike the rusage
// figure it starts afresh at exec, so the parent's pages before it do not count.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Runs the side's requests between two readings of the clock and of the
// process's CPU time; `resolve_all` fills the outcomes and samples the
// thread count through the callback it is given.
Figures measure(const std::function<void(std::map<std::string, int>&, const std::function<void()>&)>& resolve_all) {
  Figures figures;
  figures.threads_before = thread_count();
  figures.threads_peak = figures.threads_before;
  auto sampled = Clock::now();
  const std::function<void()> sample = [&] {
    if (Clock::now() - sampled < 10ms) return;
    sampled = Clock::now();
    figures.threads_peak = std::max(figures.threads_peak, thread_count());
  };
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto started = Clock::now();
  resolve_all(figures.outcomes, sample);
  figures.wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  ::getrusage(RUSAGE_SELF, &after);
  figures.threads_peak = std::max(figures.threads_peak, thread_count());
  figures.user_s = seconds(after.ru_utime) - seconds(before.ru_utime);
  figures.system_s = seconds(after.ru_stime) - seconds(before.ru_stime);
  return figures;
}

// The client's resolution, as the page's command runs it.
Figures client_side(int port, const std::string& session, int count) {
  spdlog::set_level(spdlog::level::err);  // two info lines per resolution otherwise
  const std::string origin = origin_of(port);
  auto window = std::make_shared<test_support::FakeWindow>();
  window->url = origin + "/page/index.html";
  window->cookies = {{origin + "/", std::vector<orvanta::platform::Cookie>{{SESSION_COOKIE, session}}}};
  asio::thread_pool runtime(4);
  Figures figures = measure([&](std::map<std::string, int>& outcomes, const std::function<void()>& sample) {
    std::vector<std::future<StreamResult>> results;
    results.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      results.push_back(asio::co_spawn(
          runtime, orvanta::commands::stream::resolve_stream_internal(window, std::to_string(i), {}, {}, {}),
          asio::use_future));
    }
    for (auto& result : results) {
      while (result.wait_for(10ms) != std::future_status::ready) sample();
      StreamResult resolved = result.get();
      ++outcomes[resolved ? "resolved" : resolved.error().error];
    }
  });
  runtime.join();
  return figures;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One libcurl multi handle driven by an epoll loop of its own on this
// thread through libcurl's socket and timer callbacks, as the client drives
// its multi handle through Asio.
class PlainLoop {
 public:
  PlainLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &PlainLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &PlainLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  ~PlainLoop() {
    curl_multi_cleanup(multi_);
    ::close(epoll_);
  }
  PlainLoop(const PlainLoop&) = delete;
  PlainLoop& operator=(const PlainLoop&) = delete;

  CURLM* multi() { return multi_; }

  // Adds the transfers to the multi handle a batch at a time between two
  // turns of the loop (as the client's runtime adds each one on its strand
  // between socket events: all of them before the first turn would leave the
  // last requests unsent past the service's wait for them), until every one
  // has ended; `done` is told of each.
  void run(const std::vector<CURL*>& transfers, const std::function<void(CURLMsg&)>& done,
           const std::function<void()>& sample) {
    constexpr std::size_t BATCH = 64;
    std::size_t added = 0;
    int running = 0;
    epoll_event events[256];
    while (added < transfers.size() || running > 0) {
      for (std::size_t end = std::min(transfers.size(), added + BATCH); added < end; ++added) {
        curl_multi_add_handle(multi_, transfers[added]);
      }
      const int ready = ::epoll_wait(epoll_, events, 256, timeout_ms_ < 0 ? 1000 : static_cast<int>(timeout_ms_));
      if (ready <= 0) curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      for (int i = 0; i < ready; ++i) {
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi_, events[i].data.fd, flags, &running);
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) done(*message);
      }
      sample();
    }
  }

 private:
  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    const int epoll = static_cast<PlainLoop*>(self)->epoll_;
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what & CURL_POLL_IN) event.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) event.events |= EPOLLOUT;
    if (::epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event) != 0) ::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    static_cast<PlainLoop*>(self)->timeout_ms_ = timeout_ms;
    return 0;
  }

  int epoll_;
  CURLM* multi_;
  long timeout_ms_ = -1;
};

// The client's requests on the plain loop, each reply read with the
// client's JSON reader.
Figures baseline_side(int port, const std::string& session, int count) {
  namespace stream = orvanta::commands::stream;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string origin = origin_of(port);
  const std::string cookie = std::string("Cookie: ") + SESSION_COOKIE + "=" + session;
  curl_slist* headers = curl_slist_append(nullptr, cookie.c_str());
  PlainLoop loop;
  Figures figures = measure([&](std::map<std::string, int>& outcomes, const std::function<void()>& sample) {
    // Every request is set up at once, as the client's are.
    std::vector<std::string> bodies(static_cast<std::size_t>(count));
    std::vector<CURL*> transfers;
    for (int i = 0; i < count; ++i) {
      CURL* easy = curl_easy_init();
      const std::string address = stream::title_address(origin, std::to_string(i), {}, {}, {});
      std::string* body = &bodies[static_cast<std::size_t>(i)];
      curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
      curl_easy_setopt(easy, CURLOPT_PRIVATE, body);
      transfers.push_back(easy);
    }
    loop.run(transfers, [&](CURLMsg& message) {
      std::string* body = nullptr;
      curl_easy_getinfo(message.easy_handle, CURLINFO_PRIVATE, &body);
      long status = 0;
      curl_easy_getinfo(message.easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (message.data.result != CURLE_OK && status == 0) {
        if (outcomes["network-error"]++ == 0) {
          std::fprintf(stderr, "the libcurl loop's first network error: %s\n", curl_easy_strerror(message.data.result));
        }
      } else if (auto record = stream::decode_stream_response(*body); !record) {
        ++outcomes["parse-error"];
      } else if (record->ok && record->url) {
        ++outcomes["resolved"];
      } else {
        ++outcomes[record->ok ? "no-url" : record->error.value_or("unknown-error")];
      }
      CURL* easy = message.easy_handle;
      curl_multi_remove_handle(loop.multi(), easy);
      curl_easy_cleanup(easy);
      *body = std::string();
    }, sample);
  });
  curl_slist_free_all(headers);
  return figures;
}

// One side in a process of its own: this program again, with a flag. Its
// figures come back as one JSON line on a pipe.
std::optional<Figures> run_side(const std::string& side, int port, int count) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const std::string port_text = std::to_string(port);
  const std::string count_text = std::to_string(count);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/proc/self/exe", "stream-resolutions-bench", "--side", side.c_str(), port_text.c_str(),
            count_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !json.is_object()) {
    std::fprintf(stderr, "the %s side failed (status %d): %s\n", side.c_str(), status, text.c_str());
    return std::nullopt;
  }
  Figures figures;
  figures.wall_s = json["wall_s"];
  figures.user_s = json["user_s"];
  figures.system_s = json["system_s"];
  figures.peak_rss_mib = json["peak_rss_mib"];
  figures.threads_before = json["threads_before"];
  figures.threads_peak = json["threads_peak"];
  figures.outcomes = json["outcomes"].get<std::map<std::string, int>>();
  return figures;
}

int side_main(const std::string& side, int port, int count) {
  auto session = sign_in(port);
  if (!session) return 1;
  Figures figures = side == "client" ? client_side(port, *session, count) : baseline_side(port, *session, count);
  figures.peak_rss_mib = peak_rss_mib();
  nlohmann::json json = {{"wall_s", figures.wall_s},
                         {"user_s", figures.user_s},
                         {"system_s", figures.system_s},
                         {"peak_rss_mib", figures.peak_rss_mib},
                         {"threads_before", figures.threads_before},
                         {"threads_peak", figures.threads_peak},
                         {"outcomes", figures.outcomes}};
  std::printf("%s\n", json.dump().c_str());
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_side(const char* name, const Figures& f) {
  std::string outcomes;
  for (const auto& [outcome, number] : f.outcomes) outcomes += " " + outcome + " " + std::to_string(number);
  std::printf("  %-22s wall %6.2f s   CPU %6.2f s (user %5.2f, system %5.2f)   peak RSS %6.1f MiB   threads %zu->%zu  %s\n",
              name, f.wall_s, f.cpu_s(), f.user_s, f.system_s, f.peak_rss_mib, f.threads_before, f.threads_peak,
              outcomes.c_str());
}

struct Ratios {
  std::vector<double> values;
  void add(double client, double baseline) { values.push_back(client / std::max(baseline, 1e-9)); }
  std::string summary() const {
    char text[96];
    std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", median(values),
                  *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    return text;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--side") return side_main(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  const int count = argc > 1 ? std::stoi(argv[1]) : 10'000;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  raise_descriptor_limit();

  DemoService service;
  if (!sign_in(service.port)) {
    std::fprintf(stderr, "the demo service did not answer\n");
    return 1;
  }
  std::printf("%d concurrent title resolutions per side against the demo service; the client's runtime of 4\n"
              "workers and a plain libcurl multi loop on one thread take turns, each in a process of its own:\n",
              count);
  Ratios wall, cpu, rss;
  bool all_resolved = true;
  for (int round = 0; round < rounds; ++round) {
    // Every other round the baseline goes first.
    const bool client_first = round % 2 == 0;
    std::optional<Figures> client, baseline;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == client_first) client = run_side("client", service.port, count);
      else baseline = run_side("baseline", service.port, count);
    }
    if (!client || !baseline) return 1;
    all_resolved = all_resolved && client->outcomes["resolved"] == count && baseline->outcomes["resolved"] == count;
    wall.add(client->wall_s, baseline->wall_s);
    cpu.add(client->cpu_s(), baseline->cpu_s());
    rss.add(client->peak_rss_mib, baseline->peak_rss_mib);
    std::printf("round %d (%s first):\n", round + 1, client_first ? "client" : "baseline");
    print_side("client", *client);
    print_side("libcurl multi loop", *baseline);
    std::printf("  %-22s wall %.2fx   CPU %.2fx   peak RSS %.2fx\n", "client / loop", wall.values.back(),
                cpu.values.back(), rss.values.back());
  }
  std::printf("client over the plain loop, median of the %d per-round ratios (range): wall %s, CPU %s, peak RSS %s\n",
              rounds, wall.summary().c_str(), cpu.summary().c_str(), rss.summary().c_str());
  return all_resolved ? 0 : 1;
}
