// Time to the first video frame: play_vod from the demo page until the film
// shows in the main window, beside `mpv URL` on the same local stream until
// its own window shows it, alternating in the same run. Frames are seen by
// polling the screen of a private Xvfb display. The figure to compare is the
// median of the per-run ratios.
//
// Run in a network of its own, for port 3000 (it starts its own Xvfb, demo
// service and client):
//   tests/e2e/own-network ./build/bench/first-frame-bench [runs]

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
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Whether the screen shows the film over the rectangle; only the rows looked
// at are grabbed.
bool shows_video(e2e::PlayerSession& s, const e2e::Rect& r) {
  auto shot = s.x.grab_rows(e2e::Screenshot::video_rows(r));
  return shot && shot->shows_video(r);
}

// Milliseconds from the page's call until the film shows over the window;
// nothing when the window still shows video from before or the play failed.
// The player is stopped only after the page has the play's answer: a stop
// while the start still waits for mpv to answer ends that start early and
// leaves the window as the start made it.
std::optional<double> client_first_frame(e2e::PlayerSession& s) {
  const e2e::Rect area = s.client_area();
  bool clear = e2e::wait_until([&] { return !shows_video(s, area); }, 10s);
  if (!clear) {
    std::fprintf(stderr, "the window still shows video from the last run; run skipped\n");
    return std::nullopt;
  }
  const double called = s.pilot.op("timedPlayFilm")["calledAt"].get<double>();
  double shown = 0;
  bool seen = e2e::wait_until([&] {
    const bool video = shows_video(s, area);
    shown = now_ms();
    return video;
  }, 60s);
  const nlohmann::json answer = s.pilot.op("timedPlayAnswer");
  const bool played = answer.is_object() && answer.value("ok", false);
  if (!played) std::fprintf(stderr, "play_vod answered %s\n", answer.dump().c_str());
  s.pilot.op("stop");
  if (!e2e::wait_until([&] { return s.mpv_pids().empty() && s.web_view_visible(); }, 30s)) {
    throw std::runtime_error("the player did not stop, or the web view did not come back: " + s.describe_state());
  }
  if (!seen || !played) return std::nullopt;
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
    const bool video = shows_video(s, *window);
    shown = now_ms();
    return video;
  }, 60s);
  mpv.stop();
  if (!seen) return std::nullopt;
  return shown - started;
}

// What one look at the screen costs: the resolution of both figures.
double look_ms(e2e::PlayerSession& s) {
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    const double started = now_ms();
    shows_video(s, s.client_area());
    times.push_back(now_ms() - started);
  }
  return median(times);
}

int run(int runs) {
  e2e::PlayerSession s;
  const std::string url = "http://localhost:3000/media/title.mp4";
  std::printf("one look at the screen: %.1f ms\n", look_ms(s));
  std::vector<double> client, plain, ratios;
  for (int i = 0; i < runs; ++i) {
    auto a = client_first_frame(s);
    auto b = plain_mpv_first_frame(s, url);
    if (!a || !b) {
      std::fprintf(stderr, "run %d: no frame seen (client %s, mpv %s)\n", i + 1, a ? "ok" : "none", b ? "ok" : "none");
      continue;
    }
    std::printf("run %d: play_vod %.0f ms, mpv URL %.0f ms, ratio %.2f\n", i + 1, *a, *b, *a / *b);
    client.push_back(*a);
    plain.push_back(*b);
    ratios.push_back(*a / *b);
  }
  if (client.empty()) {
    std::fprintf(stderr, "no run saw a frame\n%s\n", s.log().c_str());
    return 1;
  }
  std::printf("first frame over %zu runs: medians play_vod %.0f ms, mpv URL %.0f ms; median of the per-run ratios %.2f\n",
              client.size(), median(client), median(plain), median(ratios));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    return run(runs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
