// Placement of Debian's real mpv window in a GTK main window. mpv stretches
// its window over its --wid parent whenever the parent moves or changes
// size; a placement at the page's rectangle must hold all the same, and one
// over the whole window must keep following it.

#include "commands/player/placement.h"
#include "commands/player/window_lookup.h"
#include "integration/windows_session.h"
#include "platform/native_windows.h"

namespace orvanta::testing {
namespace {

using namespace commands::player;

constexpr unsigned long VIDEO_RED = 0xFF0000;
constexpr unsigned long PAGE_BLUE = 0x0000FF;

struct VideoOutput {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const VideoOutput& output, std::ostream* out) { *out << output.name; }

std::string output_name(const ::testing::TestParamInfo<VideoOutput>& info) { return info.param.name; }

class RealMpvPlacement : public ::testing::TestWithParam<VideoOutput> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    x = Desktop::get().x();
    // 4:3 like the picture, so that mpv's picture has no black bars.
    main = std::make_unique<MainWindow>(640, 480);
    ASSERT_TRUE(main->paint_page("#0000ff")) << "the page did not load";
    ASSERT_TRUE(wait_until([&] { return near_colour(pixel_at(320, 240), PAGE_BLUE); }, std::chrono::seconds(30)))
        << "the page was not drawn";
    mpv = start_real_mpv(main->xid(), GetParam().options);
    const auto pid = static_cast<std::uint32_t>(mpv->pid());
    ASSERT_TRUE(wait_until(
        [&] {
          child = find_mpv_child_window(main->xid(), main->webview_xid(), pid);
          return child != 0 && geometry(x, child).map_state == IsViewable;
        },
        std::chrono::seconds(30)))
        << "mpv made no window";
    // The test's own view of mpv's window: every change of its geometry.
    XSelectInput(x, child, StructureNotifyMask);
    XSync(x, False);
  }

  void TearDown() override {
    mpv.reset();
    main.reset();
  }

  // The colour at a point of the main window's client area.
  unsigned long pixel_at(int client_x, int client_y) {
    auto [ox, oy] = screen_origin(x, main->xid());
    return screen_pixel(x, ox + client_x, oy + client_y);
  }

  // Whether mpv's window was seen at `width` x `height` since the last call.
  bool seen_at_size(unsigned width, unsigned height) {
    bool seen = false;
    XEvent event;
    while (XCheckTypedWindowEvent(x, child, ConfigureNotify, &event)) {
      if (static_cast<unsigned>(event.xconfigure.width) == width &&
          static_cast<unsigned>(event.xconfigure.height) == height) {
        seen = true;
      }
    }
    return seen;
  }

  void forget_seen() { seen_at_size(0, 0); }

  Display* x = nullptr;
  std::unique_ptr<MainWindow> main;
  std::unique_ptr<Process> mpv;
  NativeWindow child = 0;
};

TEST_P(RealMpvPlacement, PreviewRectangleHoldsWhileTheMainWindowMovesAndResizes) {
  const state::ViewportRect rect{40, 30, 240, 150};
  const Geometry placed{rect.x, rect.y, static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                        IsViewable};
  apply_viewport_rect(child, rect);
  ASSERT_EQ(geometry(x, child), placed);

  struct Change {
    const char* name;
    std::optional<std::pair<int, int>> position;
    std::optional<platform::PhysicalSize> size;
  };
  // Ends at the first size, whose shape is the picture's. Under this window
  // manager mpv answers changes of size; moves stay in for an mpv that
  // answers them too.
  const Change changes[] = {
      {"move", std::pair{120, 90}, std::nullopt},
      {"grow", std::nullopt, platform::PhysicalSize{720, 520}},
      {"move and shrink", std::pair{60, 40}, platform::PhysicalSize{600, 420}},
      {"move again", std::pair{200, 150}, std::nullopt},
      {"back to the first size", std::nullopt, platform::PhysicalSize{640, 480}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    forget_seen();
    const auto before = screen_origin(x, main->xid());
    if (change.position) main->move(change.position->first, change.position->second);
    if (change.size) main->resize(static_cast<int>(change.size->width), static_cast<int>(change.size->height));
    ASSERT_TRUE(wait_until([&] {
      const bool sized = !change.size || platform::client_size(main->xid()) == *change.size;
      const bool moved = !change.position || screen_origin(x, main->xid()) != before;
      return sized && moved;
    })) << "the window manager did not carry out the change";
    if (change.size) {
      // mpv's own answer to the new size comes first...
      const auto size = *change.size;
      EXPECT_TRUE(wait_until([&] { return seen_at_size(size.width, size.height); }))
          << "mpv did not stretch its window";
    }
    // ...and the placement is put back after it.
    EXPECT_TRUE(wait_until([&] { return geometry(x, child) == placed; })) << geometry(x, child);
  }

  // The picture: video inside the rectangle, the page around it, once both
  // have been drawn at the last size.
  struct Point {
    const char* name;
    int x;
    int y;
    unsigned long colour;
  };
  const Point points[] = {
      {"inside, top left", rect.x + 3, rect.y + 3, VIDEO_RED},
      {"inside, middle", rect.x + rect.width / 2, rect.y + rect.height / 2, VIDEO_RED},
      {"inside, bottom right", rect.x + rect.width - 4, rect.y + rect.height - 4, VIDEO_RED},
      {"left of it", rect.x - 4, rect.y + 10, PAGE_BLUE},
      {"above it", rect.x + 10, rect.y - 4, PAGE_BLUE},
      {"right of it", rect.x + rect.width + 3, rect.y + 10, PAGE_BLUE},
      {"below it", rect.x + 10, rect.y + rect.height + 3, PAGE_BLUE},
      {"far corner", 630, 470, PAGE_BLUE},
  };
  for (const Point& point : points) {
    EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(point.x, point.y), point.colour); }))
        << point.name << ": " << std::hex << pixel_at(point.x, point.y);
  }
  EXPECT_EQ(geometry(x, child), placed);
}

TEST_P(RealMpvPlacement, FullWindowFitFollowsTheMainWindow) {
  // Held at a rectangle first: the fit must let go of it.
  apply_viewport_rect(child, state::ViewportRect{40, 30, 240, 150});
  fit_child_to_parent(main->xid(), child);
  ASSERT_EQ(geometry(x, child), (Geometry{0, 0, 640, 480, IsViewable}));
  main->resize(720, 520);
  EXPECT_TRUE(wait_until([&] { return geometry(x, child) == Geometry{0, 0, 720, 520, IsViewable}; }))
      << geometry(x, child);
  EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(700, 500), VIDEO_RED); })) << std::hex << pixel_at(700, 500);
}

INSTANTIATE_TEST_SUITE_P(VideoOutputs, RealMpvPlacement,
                         ::testing::Values(VideoOutput{"x11", {"--vo=x11"}},
                                           VideoOutput{"gpu", {"--vo=gpu", "--gpu-context=x11egl"}}),
                         output_name);

}  // namespace
}  // namespace orvanta::testing
