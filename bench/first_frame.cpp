// Time to the first video frame: play_vod from the demo page until the film
// shows in the main window, beside `mpv URL` on the same local stream until
// its own window shows it, alternating in the same run. Frames are seen by
// polling the screen of a private Xvfb display.
//
// Run under the shared port lock (it starts its own Xvfb, demo service and client):
//   flock /tmp/orvanta-port3000.lock ./build/bench/first-frame-bench [runs]

#include <algorithm>
#include <cstdio>

#include "e2e/player_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from the page's call until the film shows over the window;
// nothing when the window still shows video from before.
std::optional<double> client_first_frame(e2e::PlayerSession& s) {
  bool clear = e2e::wait_until([&] {
    auto shot = s.x.grab_screen();
    return shot && !shot->shows_video(s.client_area());
  }, 10s);
  if (!clear) {
    std::fprintf(stderr, "the window still shows video from the last run; run skipped\n");
    return std::nullopt;
  }
  const double called = s.pilot.op("timedPlayFilm")["calledAt"].get<double>();
  double shown = 0;
  bool seen = e2e::wait_until([&] {
    auto shot = s.x.grab_screen();
    shown = now_ms();
    return shot && shot->shows_video(s.client_area());
  }, 60s);
  s.pilot.op("stop");
  e2e::wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 30s);
  if (!seen) return std::nullopt;
  return shown - called;
}

// Milliseconds from starting mpv until its own window shows the film.
std::optional<double> plain_mpv_first_frame(e2e::PlayerSession& s, const std::string& url) {
  const std::string config = "--config-dir=" + (e2e::binary_dir() / "resources/mpv/portable_config").string();
  const double started = now_ms();
  e2e::Process mpv =
      e2e::start({"mpv", config, "--no-terminal", url}, s.dir() / "plain-mpv.log", {{"DISPLAY", s.session.display.name()}});
  double shown = 0;
  bool seen = e2e::wait_until([&] {
    std::optional<e2e::Rect> window;
    for (auto id : s.x.toplevels_of(mpv.pid())) {
      e2e::Rect area = s.x.client_area(id);
      if (!window || area.width * area.height > window->width * window->height) window = area;
    }
    if (!window) return false;
    auto shot = s.x.grab_screen();
    shown = now_ms();
    return shot && shot->shows_video(*window);
  }, 60s);
  mpv.stop();
  if (!seen) return std::nullopt;
  return shown - started;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  e2e::PlayerSession s;
  const std::string url = "http://localhost:3000/media/title.mp4";
  std::vector<double> client, plain;
  for (int i = 0; i < runs; ++i) {
    auto a = client_first_frame(s);
    auto b = plain_mpv_first_frame(s, url);
    if (!a || !b) {
      std::fprintf(stderr, "run %d: no frame seen (client %s, mpv %s)\n", i + 1, a ? "ok" : "none", b ? "ok" : "none");
      continue;
    }
    std::printf("run %d: play_vod %.0f ms, mpv URL %.0f ms\n", i + 1, *a, *b);
    client.push_back(*a);
    plain.push_back(*b);
  }
  if (client.empty()) {
    std::fprintf(stderr, "no run saw a frame\n%s\n", s.log().c_str());
    return 1;
  }
  const double c = median(client), p = median(plain);
  std::printf("first frame, median of %zu runs: play_vod %.0f ms, mpv URL %.0f ms, ratio %.2f\n", client.size(), c, p,
              c / p);
  return 0;
}
