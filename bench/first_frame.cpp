// Time to the first video frame: play_vod from the demo page until the film
// shows in the main window, beside mpv alone on the same local stream until
// its own window shows it, started twice: as `mpv URL`, and with the
// arguments the client gives mpv (read off the client's mpv's command line,
// with a window of the size of the client's own in place of the client's
// window). The three take turns in one run, another one first each round;
// the figures to compare are the medians of the per-round ratios.
//
// Nothing else of the benchmark runs while a side is timed: the page's own
// timers are stopped, it keeps silent from the start of a side until well
// after its frame, and every side starts once the client's processes have
// settled. Every side's frame is seen the same way: the window's area, then
// a few rows of the screen of the private Xvfb display over it; mpv alone's
// window is found once, in the window manager's list.
//
// Run in a network of its own, for port 3000 (it starts its own Xvfb, demo
// service and client):
//   tests/e2e/own-network ./build/bench/first-frame-bench [ROUNDS]   (default 6)

#include <algorithm>
#include <cstdio>
#include <set>

#include "e2e/player_harness.h"
#include "managed_windows.h"
#include "mpv/config.h"
#include "process_cpu.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string summary(const std::vector<double>& values, const char* format) {
  char text[96];
  std::snprintf(text, sizeof text, format, median(values), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
  return text;
}

struct Bench {
  e2e::PlayerSession s;
  bench::ManagedWindows managed{s.session.display.name()};
  e2e::TempDir plain_dir;  // the IPC endpoint and log of mpv alone with the client's arguments
  int silence_ms = 0;  // none in the untimed round, before the sides' times are known
  std::vector<std::string> client_args;  // mpv's, as the client started it, for mpv alone

  double client_cpu_ms() { return bench::tree_cpu_ms(s.client_pid()); }
  void settle() {
    if (bench::wait_until_settled([this] { return client_cpu_ms(); }) < 0) {
      std::fprintf(stderr, "the client's processes did not settle; the side runs anyway\n");
    }
  }
};

// The same check for every side: the window's area on the screen, then
// whether the film shows there; only the rows looked at are grabbed.
bool shows_video(e2e::XView& x, e2e::XWindow window) {
  const e2e::Rect area = x.client_area(window);
  auto shot = x.grab_rows(e2e::Screenshot::video_rows(area));
  return shot && shot->shows_video(area);
}

// A side's time to its frame; `late` when the page spoke again before it.
struct Timed {
  double ms = 0;
  bool late = false;
};

// mpv's command line as the client started it, for mpv alone: its own IPC
// endpoint and log, and a window of the size of the client's in place of
// the client's window.
std::vector<std::string> plain_args(Bench& b, pid_t mpv) {
  const std::string cmdline = e2e::read_file("/proc/" + std::to_string(mpv) + "/cmdline");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < cmdline.size();) {
    const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
    const std::string arg = cmdline.substr(at, end - at);
    at = end + 1;
    if (arg.rfind("--wid=", 0) == 0) continue;
    if (arg.rfind("--input-ipc-server=", 0) == 0) args.push_back("--input-ipc-server=" + (b.plain_dir.path() / "mpv.sock").string());
    else if (arg.rfind("--log-file=", 0) == 0) args.push_back("--log-file=" + (b.plain_dir.path() / "mpv.log").string());
    else args.push_back(arg);
  }
  const e2e::Rect area = b.s.client_area();
  if (!args.empty()) args.push_back("--geometry=" + std::to_string(area.width) + "x" + std::to_string(area.height));
  return args;
}

// Milliseconds from the page's call until the film shows over the window;
// nothing when the window still shows video from before or the play failed.
// The player is stopped only after the page has the play's answer: a stop
// while the start still waits for mpv to answer ends that start early and
// leaves the window as the start made it.
std::optional<Timed> client_first_frame(Bench& b, bool read_args) {
  e2e::PlayerSession& s = b.s;
  if (!e2e::wait_until([&] { return !shows_video(s.x, s.main); }, 10s)) {
    std::fprintf(stderr, "the window still shows video from the last run; run skipped\n");
    return std::nullopt;
  }
  b.settle();
  const double called =
      s.pilot.step({{"op", "timedPlayFilm"}, {"silentMs", b.silence_ms}})["calledAt"].get<double>();
  double shown = 0;
  bool seen = e2e::wait_until([&] {
    const bool video = shows_video(s.x, s.main);
    shown = now_ms();
    return video;
  }, 60s);
  if (seen && read_args) {
    if (pid_t mpv = s.current_mpv()) b.client_args = plain_args(b, mpv);
  }
  const nlohmann::json answer = s.pilot.op("timedPlayAnswer");  // once the page speaks again
  const bool played = answer.is_object() && answer.value("ok", false);
  if (!played) std::fprintf(stderr, "play_vod answered %s\n", answer.dump().c_str());
  s.pilot.op("stop");
  if (!e2e::wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 30s)) {
    throw std::runtime_error("the player did not stop, or the web view did not come back: " + s.describe_state());
  }
  if (!seen || !played) return std::nullopt;
  return Timed{shown - called, shown > called + b.silence_ms};
}

// Milliseconds from starting mpv alone until its own window shows the film;
// also the client's CPU time meanwhile, which should be next to none.
std::optional<Timed> plain_first_frame(Bench& b, const std::vector<std::string>& argv, double& client_cpu) {
  e2e::PlayerSession& s = b.s;
  b.settle();
  const double silent_until = s.pilot.step({{"op", "silence"}, {"ms", b.silence_ms}})["until"].get<double>();
  const double cpu_before = b.client_cpu_ms();
  const double started = now_ms();
  e2e::Process mpv = e2e::start(argv, s.dir() / "plain-mpv.log", {{"DISPLAY", s.session.display.name()}});
  std::optional<e2e::XWindow> window;
  std::set<e2e::XWindow> others;
  double shown = 0;
  bool seen = e2e::wait_until([&] {
    if (!window) {
      for (e2e::XWindow id : b.managed.list()) {
        if (others.contains(id)) continue;
        if (s.x.owner(id) == mpv.pid()) window = id;
        else others.insert(id);
      }
      if (!window) return false;
    }
    const bool video = shows_video(s.x, *window);
    shown = now_ms();
    return video;
  }, 60s);
  client_cpu = b.client_cpu_ms() - cpu_before;
  mpv.stop();
  if (!seen) return std::nullopt;
  return Timed{shown - started, shown > silent_until};
}

enum Side { CLIENT, PLAIN_URL, PLAIN_CLIENT_ARGS };
constexpr const char* SIDE_NAMES[] = {"play_vod", "mpv URL", "mpv with the client's arguments"};

int run(int rounds) {
  Bench b;
  // The page's timers stay stopped, and it asks for steps once a second.
  b.s.pilot.step({{"op", "hush"}, {"pollMs", 1000}});
  const std::string url = "http://localhost:3000/media/title.mp4";
  const std::string config = "--config-dir=" + (e2e::binary_dir() / "resources/mpv/portable_config").string();
  const std::vector<std::string> plain_url = {"mpv", config, "--no-terminal", url};

  // A round untimed first, with the page not silent: mpv's first start reads
  // its libraries from disk, and the client's mpv's command line is read
  // there. The sides' times set the page's silence from then on.
  double client_cpu = 0;
  auto warm_client = client_first_frame(b, true);
  auto warm_plain = plain_first_frame(b, plain_url, client_cpu);
  if (!warm_client || !warm_plain || b.client_args.empty()) {
    std::fprintf(stderr, "the untimed round saw no frame, or no mpv of the client's\n%s\n", b.s.log().c_str());
    return 1;
  }
  auto warm_args = plain_first_frame(b, b.client_args, client_cpu);
  if (!warm_args) {
    std::fprintf(stderr, "mpv with the client's arguments showed no frame: %s\n", orvanta::mpv::debug_list(b.client_args).c_str());
    return 1;
  }
  b.silence_ms = static_cast<int>(1.5 * std::max({2000.0, warm_client->ms, warm_plain->ms, warm_args->ms}));
  std::printf("mpv with the client's arguments:");
  for (const auto& arg : b.client_args) std::printf(" %s", arg.c_str());
  std::printf("\nuntimed round: play_vod %.0f ms, mpv URL %.0f ms, with the client's arguments %.0f ms; "
              "the page keeps silent %d ms from the start of each side\n",
              warm_client->ms, warm_plain->ms, warm_args->ms, b.silence_ms);

  std::vector<double> times[3], over_plain, over_args, client_cpu_during_plain;
  for (int round = 0; round < rounds; ++round) {
    std::vector<Side> order = {CLIENT, PLAIN_URL, PLAIN_CLIENT_ARGS};
    std::rotate(order.begin(), order.begin() + round % 3, order.end());
    std::optional<Timed> figures[3];
    double cpu[3] = {};
    for (Side side : order) {
      figures[side] = side == CLIENT      ? client_first_frame(b, false)
                      : side == PLAIN_URL ? plain_first_frame(b, plain_url, cpu[side])
                                          : plain_first_frame(b, b.client_args, cpu[side]);
    }
    if (!figures[CLIENT] || !figures[PLAIN_URL] || !figures[PLAIN_CLIENT_ARGS]) {
      std::fprintf(stderr, "round %d: no frame seen (%s %s, %s %s, %s %s)\n", round + 1, SIDE_NAMES[0],
                   figures[0] ? "ok" : "none", SIDE_NAMES[1], figures[1] ? "ok" : "none", SIDE_NAMES[2],
                   figures[2] ? "ok" : "none");
      continue;
    }
    if (figures[CLIENT]->late || figures[PLAIN_URL]->late || figures[PLAIN_CLIENT_ARGS]->late) {
      b.silence_ms = b.silence_ms * 3 / 2;
      std::fprintf(stderr, "round %d: a frame came after the page's silence; skipped, the silence is now %d ms\n",
                   round + 1, b.silence_ms);
      continue;
    }
    const double client = figures[CLIENT]->ms, plain = figures[PLAIN_URL]->ms, args = figures[PLAIN_CLIENT_ARGS]->ms;
    times[CLIENT].push_back(client);
    times[PLAIN_URL].push_back(plain);
    times[PLAIN_CLIENT_ARGS].push_back(args);
    over_plain.push_back(client / plain);
    over_args.push_back(client / args);
    client_cpu_during_plain.push_back(cpu[PLAIN_URL]);
    client_cpu_during_plain.push_back(cpu[PLAIN_CLIENT_ARGS]);
    std::printf("round %d (%s first): play_vod %.0f ms, mpv URL %.0f ms, with the client's arguments %.0f ms; "
                "ratios %.2f, %.2f\n",
                round + 1, SIDE_NAMES[order[0]], client, plain, args, over_plain.back(), over_args.back());
  }
  if (over_plain.empty()) {
    std::fprintf(stderr, "no round saw every frame\n%s\n", b.s.log().c_str());
    return 1;
  }
  std::printf("first frame over %zu rounds: medians play_vod %.0f ms, mpv URL %.0f ms, with the client's arguments "
              "%.0f ms;\nmedian (range) of the per-round ratios: play_vod over mpv URL %s, over mpv with the "
              "client's arguments %s;\nthe client's processes used %s of CPU during each run of mpv alone\n",
              over_plain.size(), median(times[CLIENT]), median(times[PLAIN_URL]), median(times[PLAIN_CLIENT_ARGS]),
              summary(over_plain, "%.2f (%.2f-%.2f)").c_str(), summary(over_args, "%.2f (%.2f-%.2f)").c_str(),
              summary(client_cpu_during_plain, "%.0f ms (%.0f-%.0f)").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  try {
    return run(rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
