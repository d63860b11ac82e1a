// Debian's real mpv in the window of our own that the backend gives it as
// its parent: mpv sizes its picture by its parent, so a placement at the
// page's rectangle must show the whole picture scaled into it, not a corner
// of a picture the size of the main window.

#include "commands/player/placement.h"
#include "commands/player/input_forwarding.h"
#include "commands/player/window_lookup.h"
#include "integration/windows_session.h"
#include "platform/native_windows.h"

namespace orvanta::testing {
namespace {

using namespace commands::player;

constexpr unsigned long PAGE_BLUE = 0x0000FF;

// A 16:9 picture whose quadrants differ, so that a pixel near each corner
// tells which part of the picture is shown there.
constexpr unsigned long TOP_LEFT = 0xFF0000;
constexpr unsigned long TOP_RIGHT = 0x00FF00;
constexpr unsigned long BOTTOM_LEFT = 0xFF00FF;
constexpr unsigned long BOTTOM_RIGHT = 0xFFFF00;
constexpr const char* QUADRANTS =
    "av://lavfi:color=c=0xff0000:s=160x90[a];color=c=0x00ff00:s=160x90[b];color=c=0xff00ff:s=160x90[c];"
    "color=c=0xffff00:s=160x90[d];[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack[out0]";

struct VideoOutput {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const VideoOutput& output, std::ostream* out) { *out << output.name; }

std::string output_name(const ::testing::TestParamInfo<VideoOutput>& info) { return info.param.name; }

bool exists(Display* x, NativeWindow window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) != 0;
}

bool contains(const std::vector<NativeWindow>& windows, NativeWindow window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

class PlayerContainer : public ::testing::TestWithParam<VideoOutput> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    x = Desktop::get().x();
    main = std::make_unique<MainWindow>(800, 600);
    ASSERT_TRUE(main->paint_page("#0000ff")) << "the page did not load";
    ASSERT_TRUE(wait_until([&] { return near_colour(pixel_at(400, 300), PAGE_BLUE); }, std::chrono::seconds(30)))
        << "the page was not drawn";
    container = platform::player_parent_window(main->xid());
    ASSERT_NE(container, main->xid());
    std::vector<std::string> argv = {"mpv", "--no-config", "--ao=null", "--wid=" + std::to_string(container)};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.push_back(QUADRANTS);
    mpv = std::make_unique<Process>(argv);
    const auto pid = static_cast<std::uint32_t>(mpv->pid());
    // The core's own search, among the main window's children.
    ASSERT_TRUE(wait_until(
        [&] {
          player = find_mpv_child_window(main->xid(), main->webview_xid(), pid);
          return player != 0 && geometry(x, player).map_state != IsUnmapped;
        },
        std::chrono::seconds(30)))
        << "mpv made no window that the core finds";
    EXPECT_TRUE(contains(stacking(x, container), player));
  }

  void TearDown() override {
    mpv.reset();
    main.reset();
  }

  unsigned long pixel_at(int client_x, int client_y) {
    auto [ox, oy] = screen_origin(x, main->xid());
    return screen_pixel(x, ox + client_x, oy + client_y);
  }

  // The whole picture inside the rectangle, each quadrant at its corner, and
  // the page around it.
  void expect_whole_picture(int left, int top, int width, int height, bool page_around) {
    struct Point {
      const char* name;
      int x;
      int y;
      unsigned long colour;
    };
    const int right = left + width - 1;
    const int bottom = top + height - 1;
    std::vector<Point> points = {
        {"top left", left + 6, top + 6, TOP_LEFT},
        {"top right", right - 6, top + 6, TOP_RIGHT},
        {"bottom left", left + 6, bottom - 6, BOTTOM_LEFT},
        {"bottom right", right - 6, bottom - 6, BOTTOM_RIGHT},
    };
    if (page_around) {
      points.push_back({"left of it", left - 4, top + 10, PAGE_BLUE});
      points.push_back({"below it", right - 10, bottom + 4, PAGE_BLUE});
    }
    for (const Point& point : points) {
      EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(point.x, point.y), point.colour); }))
          << point.name << ": " << std::hex << pixel_at(point.x, point.y);
    }
  }

  Display* x = nullptr;
  std::unique_ptr<MainWindow> main;
  std::unique_ptr<Process> mpv;
  NativeWindow container = 0;
  NativeWindow player = 0;
};

TEST_P(PlayerContainer, PreviewRectangleShowsTheWholePictureScaledIntoIt) {
  // Not shown before it is placed; the web view is still the first child.
  EXPECT_EQ(geometry(x, container), (Geometry{0, 0, 800, 600, IsUnmapped}));
  EXPECT_EQ(platform::first_child(main->xid()), main->webview_xid());

  const state::ViewportRect rect{60, 40, 320, 180};
  const Geometry placed{rect.x, rect.y, 320, 180, IsViewable};
  apply_viewport_rect(player, rect);
  EXPECT_EQ(geometry(x, container), placed);
  EXPECT_TRUE(wait_until([&] { return geometry(x, player) == Geometry{0, 0, 320, 180, IsViewable}; }))
      << geometry(x, player);
  expect_whole_picture(rect.x, rect.y, rect.width, rect.height, true);

  main->resize(900, 650);
  ASSERT_TRUE(wait_until([&] { return platform::client_size(main->xid()) == platform::PhysicalSize{900, 650}; }))
      << "the window manager did not resize the window";
  EXPECT_TRUE(wait_until([&] { return geometry(x, container) == placed; })) << geometry(x, container);
  EXPECT_TRUE(wait_until([&] { return geometry(x, player) == Geometry{0, 0, 320, 180, IsViewable}; }))
      << geometry(x, player);
  expect_whole_picture(rect.x, rect.y, rect.width, rect.height, true);
}

TEST_P(PlayerContainer, FullWindowFitFollowsTheMainWindowAndLetsGoForARectangle) {
  fit_child_to_parent(main->xid(), player);
  EXPECT_EQ(geometry(x, container), (Geometry{0, 0, 800, 600, IsViewable}));

  // The picture's own shape: it fills the window.
  main->resize(960, 540);
  EXPECT_TRUE(wait_until([&] { return geometry(x, container) == Geometry{0, 0, 960, 540, IsViewable}; }))
      << geometry(x, container);
  expect_whole_picture(0, 0, 960, 540, false);

  const state::ViewportRect rect{40, 30, 320, 180};
  apply_viewport_rect(player, rect);
  main->resize(800, 600);
  ASSERT_TRUE(wait_until([&] { return platform::client_size(main->xid()) == platform::PhysicalSize{800, 600}; }));
  EXPECT_TRUE(wait_until([&] { return geometry(x, container) == Geometry{40, 30, 320, 180, IsViewable}; }))
      << geometry(x, container);
  expect_whole_picture(rect.x, rect.y, rect.width, rect.height, true);
}

TEST_P(PlayerContainer, BackCornerStaysAboveTheContainer) {
  // The corner: the main window's input-only child of the corner's size.
  auto corner_above_container = [&] {
    const auto order = stacking(x, main->xid());  // bottom first
    const auto at_container = std::find(order.begin(), order.end(), container);
    const auto at_corner = std::find_if(order.begin(), order.end(), [&](NativeWindow window) {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.c_class == InputOnly &&
             attributes.width == 121 && attributes.height == 121;
    });
    return at_container != order.end() && at_corner != order.end() && at_corner > at_container;
  };
  fit_child_to_parent(main->xid(), player);
  on_ui_void([&] { install_input_forwarding(main->xid(), player); });
  // GDK sends its requests when it flushes, after the call returns.
  EXPECT_TRUE(wait_until(corner_above_container)) << "after installing";

  // Placed again, which raises the container, then forwarding retargeted.
  apply_viewport_rect(player, state::ViewportRect{40, 30, 320, 180});
  fit_child_to_parent(main->xid(), player);
  on_ui_void([&] { install_input_forwarding(main->xid(), player); });
  EXPECT_TRUE(wait_until(corner_above_container)) << "after retargeting";

  on_ui_void([&] { remove_input_forwarding(main->xid()); });
}

TEST_P(PlayerContainer, HidingThePlayerHidesItsContainer) {
  apply_viewport_rect(player, state::ViewportRect{60, 40, 320, 180});
  platform::show_window(player, false);
  EXPECT_EQ(geometry(x, container).map_state, IsUnmapped);
  EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(200, 130), PAGE_BLUE); })) << "the picture stayed";
  platform::show_window(player, true);
  EXPECT_EQ(geometry(x, container).map_state, IsViewable);
  EXPECT_EQ(geometry(x, player).map_state, IsViewable);
  expect_whole_picture(60, 40, 320, 180, true);
}

TEST_P(PlayerContainer, NoContainerIsLeftAfterThePlayerEnds) {
  apply_viewport_rect(player, state::ViewportRect{60, 40, 320, 180});
  mpv.reset();
  EXPECT_TRUE(wait_until([&] { return !exists(x, container); })) << "the empty container stayed";
  EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(200, 130), PAGE_BLUE); })) << "the page is not shown";
}

INSTANTIATE_TEST_SUITE_P(VideoOutputs, PlayerContainer,
                         ::testing::Values(VideoOutput{"x11", {"--vo=x11"}},
                                           VideoOutput{"gpu", {"--vo=gpu", "--gpu-context=x11egl"}}),
                         output_name);

TEST(PlayerContainers, ANewContainerReplacesAnEmptyOneAndKeepsOneInUse) {
  ASSERT_TRUE(Desktop::get().ok()) << "no X display";
  Display* x = Desktop::get().x();
  MainWindow main(400, 300);
  const NativeWindow never_used = platform::player_parent_window(main.xid());
  const NativeWindow in_use = platform::player_parent_window(main.xid());
  EXPECT_FALSE(exists(x, never_used));
  ASSERT_TRUE(exists(x, in_use));
  EXPECT_EQ(geometry(x, in_use), (Geometry{0, 0, 400, 300, IsUnmapped}));

  auto fake = start_fake_mpv(x, in_use);
  const NativeWindow next = platform::player_parent_window(main.xid());
  EXPECT_TRUE(exists(x, in_use));
  EXPECT_TRUE(exists(x, next));
  // The fake's window is listed in place of its container.
  const auto children = platform::child_windows(main.xid());
  EXPECT_FALSE(contains(children, in_use));
  EXPECT_NE(find_mpv_child_window(main.xid(), main.webview_xid(), static_cast<std::uint32_t>(fake->pid())), 0u);
}

}  // namespace
}  // namespace orvanta::testing
