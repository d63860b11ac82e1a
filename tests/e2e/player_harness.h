#pragma once
// Helpers for the playback tests: the page driven step by step, the X window
// tree of the test's display, screenshots, and the session's mpv processes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "e2e/harness.h"

struct _XDisplay;  // Xlib's Display

namespace e2e {

// Steps for the page's "player" scenario; each answers with its outcome.
class PagePilot {
 public:
  PagePilot(DemoService& service, std::function<std::string()> diagnostics)
      : service_(service), diagnostics_(std::move(diagnostics)) {}

  nlohmann::json step(const nlohmann::json& step, std::chrono::milliseconds timeout = 60s) {
    httplib::Client client("127.0.0.1", 3000);
    auto posted = client.Post("/test/steps", step.dump(), "application/json");
    if (!posted) throw std::runtime_error("the demo service did not take the step " + step.dump());
    auto outcome = service_.report("step-" + posted->body, timeout);
    if (!outcome) throw std::runtime_error("the page did not answer the step " + step.dump() + "\n" + diagnostics_());
    return *outcome;
  }
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return step({{"op", "call"}, {"name", name}, {"args", args}});
  }
  nlohmann::json op(const std::string& name) { return step({{"op", name}}); }
  nlohmann::json action(const std::string& command, std::optional<std::string> value = std::nullopt) {
    nlohmann::json s = {{"op", "action"}, {"command", command}};
    if (value) s["value"] = *value;
    return step(s);
  }
  nlohmann::json status() { return call("get_player_status")["value"]; }
  // A property as mpv answers it. Each request has its own connection, on
  // which mpv may send an event line (playback-restart, ...) before the
  // reply; such an answer is asked again.
  nlohmann::json property(const std::string& command, std::optional<std::string> value = std::nullopt) {
    nlohmann::json answer;
    for (int attempt = 0; attempt < 5; ++attempt) {
      answer = action(command, value);
      if (!answer["value"].is_object() || !answer["value"].contains("event")) break;
    }
    return answer;
  }

 private:
  DemoService& service_;
  std::function<std::string()> diagnostics_;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

inline std::string describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

// Within a pixel of each other: the page's rectangle has fractional sides.
inline bool near(const Rect& a, const Rect& b, int slack = 1) {
  return std::abs(a.x - b.x) <= slack && std::abs(a.y - b.y) <= slack && std::abs(a.width - b.width) <= slack &&
         std::abs(a.height - b.height) <= slack;
}

// The page's preview box in client pixels.
inline Rect page_rect(const nlohmann::json& viewport) {
  auto at = [&](const char* key) { return static_cast<int>(std::lround(viewport[key].get<double>())); };
  return {at("x"), at("y"), at("width"), at("height")};
}

struct Color {
  int r = 0, g = 0, b = 0;
};

inline bool close_to(Color a, Color b, int tolerance = 16) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Colours of the demo page around and under the preview box.
constexpr Color CARD_COLOR{0x1e, 0x3a, 0x5f};
constexpr Color PREVIEW_COLOR{0xff, 0x88, 0x00};

// The whole screen of the test's display.
class Screenshot {
 public:
  Screenshot(int width, int height, std::string rgb) : width_(width), height_(height), pixels_(std::move(rgb)) {}

  // ImageMagick's capture of the root window, as a user would take it.
  static std::optional<Screenshot> take(const std::string& display, const fs::path& file) {
    std::string command = "DISPLAY=" + display + " import -window root -depth 8 ppm:" + file.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::string data = read_file(file);
    int width = 0, height = 0, max = 0, consumed = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &width, &height, &max, &consumed) != 3 || max != 255) {
      return std::nullopt;
    }
    std::string pixels = data.substr(static_cast<std::size_t>(consumed) + 1);
    if (pixels.size() < static_cast<std::size_t>(width) * height * 3) return std::nullopt;
    return Screenshot(width, height, std::move(pixels));
  }

  Color at(int x, int y) const {
    x = std::clamp(x, 0, width_ - 1);
    y = std::clamp(y, 0, height_ - 1);
    const auto* p = reinterpret_cast<const unsigned char*>(pixels_.data()) + (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {p[0], p[1], p[2]};
  }

  // The rows of the screen that shows_video reads for a rectangle.
  static std::vector<int> video_rows(const Rect& r) {
    std::vector<int> rows;
    for (int j = 1; j < 12; ++j) rows.push_back(r.y + r.height * j / 12);
    return rows;
  }

  // Moving test-pattern video: many distinct colours, neither the page's
  // colours nor black, over the inner part of the rectangle.
  bool shows_video(const Rect& r) const {
    std::set<int> distinct;
    int page = 0, dark = 0, total = 0;
    for (int y : video_rows(r)) {
      for (int i = 1; i < 20; ++i) {
        Color c = at(r.x + r.width * i / 20, y);
        ++total;
        if (close_to(c, PREVIEW_COLOR) || close_to(c, CARD_COLOR)) ++page;
        if (c.r + c.g + c.b < 40) ++dark;
        distinct.insert((c.r >> 5) << 6 | (c.g >> 5) << 3 | (c.b >> 5));
      }
    }
    return distinct.size() >= 4 && page * 10 < total && dark * 2 < total;
  }

  // The page's card colour just outside each side of the rectangle.
  bool page_around(const Rect& r, int gap = 6) const {
    for (int i = 1; i < 10; ++i) {
      const int x = r.x + r.width * i / 10;
      const int y = r.y + r.height * i / 10;
      for (Color c : {at(x, r.y - gap), at(x, r.y + r.height - 1 + gap), at(r.x - gap, y), at(r.x + r.width - 1 + gap, y)}) {
        if (!close_to(c, CARD_COLOR)) return false;
      }
    }
    return true;
  }

 private:
  int width_ = 0, height_ = 0;
  std::string pixels_;
};

// An X window id.
using XWindow = unsigned long;

struct XChild {
  XWindow id = 0;
  Rect rect;  // relative to the parent
  bool mapped = false;
  pid_t pid = 0;  // the client that created it
};

// The display of the test, read with Xlib (x_view.cpp keeps Xlib's macros
// away from the tests).
class XView {
 public:
  explicit XView(const std::string& display);
  ~XView();
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  std::vector<XChild> children(XWindow parent);
  // Whether a window or one below it belongs to the process.
  bool owns_subtree(XWindow window, pid_t pid);
  // The child of the main window that holds mpv's video (mpv's own window or
  // a window around it).
  std::optional<XChild> player_child(XWindow main, pid_t mpv_pid);
  // Mapped top-level windows of a process (also below the window manager's frames).
  std::vector<XWindow> toplevels_of(pid_t pid);
  // The window's inside: its size and its origin on the screen.
  Rect client_area(XWindow window);
  // Asks the window manager to close the window, as its close button does.
  void wm_close(XWindow window);
  pid_t owner(XWindow window);
  // Rows of the screen's pixels straight from the server, for polling; the
  // other rows stay black. The server takes far longer to give the whole
  // screen than a few rows.
  std::optional<Screenshot> grab_rows(const std::vector<int>& rows);

 private:
  ::_XDisplay* display_;
};

// Processes named mpv started for this session: their command line names the
// session's private folder (IPC endpoint and log live there).
inline std::vector<pid_t> session_mpv_pids(const fs::path& session_dir) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string comm = read_file(entry.path() / "comm");
    if (comm != "mpv\n") continue;
    std::string stat = read_file(entry.path() / "stat");
    if (stat.find(") Z ") != std::string::npos) continue;  // ended, not yet reaped
    // mpv starts helpers (its ytdl hook, for one) by fork and exec; until the
    // exec such a child is another "mpv" with the same command line.
    auto after_state = stat.rfind(") ");
    if (after_state != std::string::npos) {
      std::istringstream fields(stat.substr(after_state + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent > 0 && read_file(fs::path("/proc") / std::to_string(parent) / "comm") == "mpv\n") continue;
    }
    if (read_file(entry.path() / "cmdline").find(session_dir.string()) == std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The X id of a window as xdotool prints it.
inline XWindow window_id(const std::string& text) { return text.empty() ? 0 : static_cast<XWindow>(std::stoul(text)); }

// The demo service's media, made once per build folder.
inline void make_media() {
  std::string command = "bash " ORVANTA_SOURCE_DIR "/scripts/make-media " + (binary_dir() / "media").string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("scripts/make-media failed");
}

// A folder whose `mpv`, first on PATH, refuses to be embedded (it ends at
// once when given --wid) and otherwise is Debian's mpv: a start falls back
// to a standalone player.
struct StandaloneOnlyMpv {
  StandaloneOnlyMpv() {
    {
      std::ofstream wrapper(bin.path() / "mpv");
      wrapper << "#!/bin/sh\nfor arg in \"$@\"; do case \"$arg\" in --wid=*) exit 1;; esac; done\n"
                 "exec /usr/bin/mpv \"$@\"\n";
    }
    fs::permissions(bin.path() / "mpv", fs::perms::owner_all);
  }
  std::map<std::string, std::string> env() const { return {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}}; }

  TempDir bin;
};

// A folder whose `mpv`, first on PATH, is fake-mpv, misbehaving as
// FAKE_MPV_FLAGS asks.
class FakeMpvFolder {
 public:
  static fs::path program() { return binary_dir() / "tests" / "fakes" / "fake-mpv"; }

  FakeMpvFolder() { fs::create_symlink(program(), folder_.path() / "mpv"); }
  // An `mpv` that ends at once with code 1 when it is given a window to
  // embed into (a script, so that even a slow machine sees it gone at the
  // first check), and is the fake otherwise.
  struct RefusingEmbedding {};
  explicit FakeMpvFolder(RefusingEmbedding) {
    // The fake keeps the name mpv, as the tests find players by it.
    fs::create_directory(folder_.path() / "fake");
    fs::create_symlink(program(), folder_.path() / "fake" / "mpv");
    std::ofstream script(folder_.path() / "mpv");
    script << "#!/bin/sh\nfor arg in \"$@\"; do case \"$arg\" in --wid=*) exit 1;; esac; done\nexec "
           << (folder_.path() / "fake" / "mpv").string() << " \"$@\"\n";
    script.close();
    fs::permissions(folder_.path() / "mpv", fs::perms::owner_all);
  }
  std::map<std::string, std::string> env(const std::string& flags) const {
    return {{"PATH", folder_.path().string() + ":" + std::getenv("PATH")}, {"FAKE_MPV_FLAGS", flags}};
  }

 private:
  TempDir folder_;
};

// The page's "player" scenario in the real client, and what the test looks
// at; ready once the page has signed in and answered.
struct PlayerSession {
  explicit PlayerSession(std::map<std::string, std::string> env = {})
      : session((make_media(), "player"), {}, std::move(env)), pilot(session.service, [this] { return log(); }), x(session.display.name()) {
    main = window_id(session.client.main_window());
    // The page takes steps only once it has signed in: before its first
    // answer, a play from outside (a link, a second start) would rightly be
    // refused for want of a session.
    pilot.call("get_player_status");
  }

  const fs::path& dir() const { return session.dir.path(); }
  std::string log() { return session.client.log(); }
  pid_t client_pid() { return session.client.process().pid(); }

  std::vector<pid_t> mpv_pids() { return session_mpv_pids(dir()); }
  // The mpv processes that outlived the client, reaped: once the client has
  // ended, each mpv that was still running (or not yet reaped) when it ended
  // has come to this process.
  std::vector<test_support::Orphan> mpv_orphans() { return test_support::ChildSubreaper::reap("mpv"); }
  pid_t current_mpv() {
    auto pids = mpv_pids();
    return pids.size() == 1 ? pids.front() : 0;
  }
  // The one mpv of the session, once it runs.
  pid_t mpv_pid() {
    pid_t pid = 0;
    wait_until([&] {
      auto pids = mpv_pids();
      pid = pids.size() == 1 ? pids.front() : 0;
      return pid != 0;
    }, 30s);
    return pid;
  }

  // Where mpv's video sits in the main window's client area.
  std::optional<XChild> player_window() {
    pid_t pid = current_mpv();
    return pid == 0 ? std::nullopt : x.player_child(main, pid);
  }

  // The web view: the client's own largest child of the main window.
  std::optional<XChild> web_view() {
    std::optional<XChild> best;
    const pid_t pid = client_pid();
    for (const auto& child : x.children(main)) {
      if (child.pid != pid || x.owns_subtree(child.id, current_mpv())) continue;
      if (!best || child.rect.width * child.rect.height > best->rect.width * best->rect.height) best = child;
    }
    return best;
  }
  // Shown: some mapped window of the client's own, not the player's, covers
  // at least half the client area. (An unused player container of the
  // client's is as large as the web view, but never mapped.)
  bool web_view_visible() {
    const pid_t pid = client_pid();
    const Rect area = client_area();
    for (const auto& child : x.children(main)) {
      if (child.pid != pid || !child.mapped || x.owns_subtree(child.id, current_mpv())) continue;
      if (2 * static_cast<long>(child.rect.width) * child.rect.height >= static_cast<long>(area.width) * area.height) return true;
    }
    return false;
  }

  Rect client_area() { return x.client_area(main); }
  Rect preview_rect() { return page_rect(pilot.op("layout")["viewport"]); }
  // A rectangle of the client area in screen coordinates.
  Rect on_screen(const Rect& r) {
    Rect area = client_area();
    return {area.x + r.x, area.y + r.y, r.width, r.height};
  }

  std::optional<Screenshot> screenshot() { return Screenshot::take(session.display.name(), dir() / "screen.ppm"); }

  // mpv's video over the preview box and the page around it, in the window
  // and on the screen.
  bool preview_shown() {
    Rect want = preview_rect();
    auto player = player_window();
    if (!player || !player->mapped || !near(player->rect, want) || !web_view_visible()) return false;
    auto shot = screenshot();
    return shot && shot->shows_video(on_screen(want)) && shot->page_around(on_screen(want));
  }

  // mpv's video over the whole client area and the web view hidden.
  bool fills_window() {
    auto player = player_window();
    Rect area = client_area();
    return player && player->mapped && near(player->rect, {0, 0, area.width, area.height}) && !web_view_visible();
  }

  std::string describe_state() {
    std::string out = "client area " + describe(client_area());
    if (auto player = player_window()) out += ", player " + describe(player->rect) + (player->mapped ? "" : " unmapped");
    else out += ", no player window";
    out += web_view_visible() ? ", web view visible" : ", web view hidden";
    out += ", mpv processes " + std::to_string(mpv_pids().size());
    try {
      Rect box = preview_rect();
      out += ", page box " + describe(box);
      if (auto shot = screenshot()) {
        out += std::string(", screen: video in the box ") + (shot->shows_video(on_screen(box)) ? "yes" : "no") +
               ", page around it " + (shot->page_around(on_screen(box)) ? "yes" : "no");
      }
    } catch (const std::exception&) {
      out += ", the page does not answer";
    }
    return out + "\nclient log:\n" + log();
  }

  Session session;
  PagePilot pilot;
  XView x;
  XWindow main = 0;
};

}  // namespace e2e
