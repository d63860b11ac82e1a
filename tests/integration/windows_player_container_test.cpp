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

// The colour that paint_page("#0000ff") gives the page, so a pixel near it means the page shows
// through at that point.
constexpr unsigned long PAGE_BLUE = 0x0000FF;

// A 16:9 picture whose quadrants differ, so that a pixel near each corner
// tells which part of the picture is shown there.
constexpr unsigned long TOP_LEFT = 0xFF0000;
constexpr unsigned long TOP_RIGHT = 0x00FF00;
constexpr unsigned long BOTTOM_LEFT = 0xFF00FF;
constexpr unsigned long BOTTOM_RIGHT = 0xFFFF00;
// Four 160x90 tiles joined side by side and then stacked, making a 320x180 picture. Its four
// colours are the four constants above, in the same order.
constexpr const char* QUADRANTS =
    "av://lavfi:color=c=0xff0000:s=160x90[a];color=c=0x00ff00:s=160x90[b];color=c=0xff00ff:s=160x90[c];"
    "color=c=0xffff00:s=160x90[d];[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack[out0]";

// One mpv video output under test. name becomes the test-name suffix and the printed parameter,
// and options are appended to mpv's command line.
struct VideoOutput {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const VideoOutput& output, std::ostream* out) { *out << output.name; }

// Gives instantiated tests names such as ".../x11" and ".../gpu" instead of an index.
std::string output_name(const ::testing::TestParamInfo<VideoOutput>& info) { return info.param.name; }

// Treats a nonzero status from XGetWindowAttributes as the server still knowing the window.
bool exists(Display* x, NativeWindow window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) != 0;
}

bool contains(const std::vector<NativeWindow>& windows, NativeWindow window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Each test gets a new 800x600 main window, a container from player_parent_window, and a real mpv
// drawing into that container.
class PlayerContainer : public ::testing::TestWithParam<VideoOutput> {
 protected:
  // The order matters. The page must be drawn blue before any colour check, the container must
  // exist before mpv gets its XID, and the player is looked up only once mpv has started.
  void SetUp() override {
    ASSERT_TRUE(Desktop::get().ok()) << "no X display";
    x = Desktop::get().x();
    main = std::make_unique<MainWindow>(800, 600);
    ASSERT_TRUE(main->paint_page("#0000ff")) << "the page did not load";
    ASSERT_TRUE(wait_until([&] { return near_colour(pixel_at(400, 300), PAGE_BLUE); }, std::chrono::seconds(30)))
        << "the page was not drawn";
    parent = platform::player_parent_window(main->xid());
    container = parent.window();
    // The container is a window of its own, not the main window, so mpv sizes itself by the
    // container.
    ASSERT_NE(container, main->xid());
    // --no-config keeps local mpv settings out of the test, and --ao=null means no audio device is
    // needed.
    std::vector<std::string> argv = {"mpv", "--no-config", "--ao=null", "--wid=" + std::to_string(container)};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.push_back(QUADRANTS);
    mpv = std::make_unique<Process>(argv);
    const auto pid = static_cast<std::uint32_t>(mpv->pid());
    // The core's own search, among the main window's children.
    ASSERT_TRUE(wait_until(
        [&] {
          player = find_mpv_child_window(main->xid(), main->webview_xid(), pid);
          // Mapped is enough here; viewable is not required. The container starts unmapped, so
          // mpv's mapped window reports IsUnviewable until a placement shows the container.
          return player != 0 && geometry(x, player).map_state != IsUnmapped;
        },
        std::chrono::seconds(30)))
        << "mpv made no window that the core finds";
    // mpv's window is a direct child of the container, not of the main window.
    EXPECT_TRUE(contains(stacking(x, container), player));
  }

  // mpv ends first, then the container's holder is released, then the main window is destroyed on
  // the UI thread.
  void TearDown() override {
    mpv.reset();
    parent = {};
    main.reset();
  }

  // Reads the screen, not the window, so it sees whatever is on top at that client point: the
  // video or the page.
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
    // These are inclusive last pixels. For left 60 and width 320, right is 379.
    const int right = left + width - 1;
    const int bottom = top + height - 1;
    // The probes sit 6 pixels inside each corner, clear of blurred edges. For the rectangle
    // 60,40,320,180 the top-right probe lands at (373,46).
    std::vector<Point> points = {
        {"top left", left + 6, top + 6, TOP_LEFT},
        {"top right", right - 6, top + 6, TOP_RIGHT},
        {"bottom left", left + 6, bottom - 6, BOTTOM_LEFT},
        {"bottom right", right - 6, bottom - 6, BOTTOM_RIGHT},
    };
    // When the rectangle covers the whole window, the area outside it is off the window, so only
    // the quadrants are checked.
    if (page_around) {
      points.push_back({"left of it", left - 4, top + 10, PAGE_BLUE});
      points.push_back({"below it", right - 10, bottom + 4, PAGE_BLUE});
    }
    for (const Point& point : points) {
      // On failure, the message shows the pixel read at that moment in hex.
      EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(point.x, point.y), point.colour); }))
          << point.name << ": " << std::hex << pixel_at(point.x, point.y);
    }
  }

  Display* x = nullptr;
  std::unique_ptr<MainWindow> main;
  std::unique_ptr<Process> mpv;
  // Holds the container. The container is destroyed only when this is reset, as
  // NoContainerIsLeftOnceItsHolderLetsGo checks.
  platform::PlayerParent parent;
  NativeWindow container = 0;
  NativeWindow player = 0;
};

TEST_P(PlayerContainer, PreviewRectangleShowsTheWholePictureScaledIntoIt) {
  // Not shown before it is placed; the web view is still the first child.
  EXPECT_EQ(geometry(x, container), (Geometry{0, 0, 800, 600, IsUnmapped}));
  EXPECT_EQ(platform::first_child(main->xid()), main->webview_xid());

  // 320x180 has the picture's 16:9 shape, so the picture fills it with no bars and each quadrant
  // touches its corner.
  const state::ViewportRect rect{60, 40, 320, 180};
  const Geometry placed{rect.x, rect.y, 320, 180, IsViewable};
  // The player's XID is passed, yet the container is what moves. The check below reads the
  // container's geometry without waiting.
  apply_viewport_rect(player, rect);
  EXPECT_EQ(geometry(x, container), placed);
  // mpv resizes its own window to its parent asynchronously, so this waits for it to fill the
  // container at 0,0.
  EXPECT_TRUE(wait_until([&] { return geometry(x, player) == Geometry{0, 0, 320, 180, IsViewable}; }))
      << geometry(x, player);
  expect_whole_picture(rect.x, rect.y, rect.width, rect.height, true);

  main->resize(900, 650);
  ASSERT_TRUE(wait_until([&] { return platform::client_size(main->xid()) == platform::PhysicalSize{900, 650}; }))
      << "the window manager did not resize the window";
  // The placement must survive the main window changing size, staying at 60,40 and 320x180.
  EXPECT_TRUE(wait_until([&] { return geometry(x, container) == placed; })) << geometry(x, container);
  EXPECT_TRUE(wait_until([&] { return geometry(x, player) == Geometry{0, 0, 320, 180, IsViewable}; }))
      << geometry(x, player);
  expect_whole_picture(rect.x, rect.y, rect.width, rect.height, true);
}

TEST_P(PlayerContainer, FullWindowFitFollowsTheMainWindowAndLetsGoForARectangle) {
  // A full-window fit makes the container cover the main window's client area and map it.
  fit_child_to_parent(main->xid(), player);
  EXPECT_EQ(geometry(x, container), (Geometry{0, 0, 800, 600, IsViewable}));

  // The picture's own shape: it fills the window.
  main->resize(960, 540);
  // 960x540 is 16:9 like the picture, so the full window shows the whole picture with no bars.
  EXPECT_TRUE(wait_until([&] { return geometry(x, container) == Geometry{0, 0, 960, 540, IsViewable}; }))
      << geometry(x, container);
  expect_whole_picture(0, 0, 960, 540, false);

  const state::ViewportRect rect{40, 30, 320, 180};
  // A rectangle after the fit must stop the container from following the main window. The resize
  // back to 800x600 checks that it stays at 40,30.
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
    // Children are listed bottom first, so a later position means higher in the stacking order.
    const auto order = stacking(x, main->xid());  // bottom first
    const auto at_container = std::find(order.begin(), order.end(), container);
    // The corner is recognised by its class and size alone: an InputOnly window of 121x121 among
    // the main window's children.
    const auto at_corner = std::find_if(order.begin(), order.end(), [&](NativeWindow window) {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.c_class == InputOnly &&
             attributes.width == 121 && attributes.height == 121;
    });
    // Both windows must be present, and the corner must come after the container.
    return at_container != order.end() && at_corner != order.end() && at_corner > at_container;
  };
  fit_child_to_parent(main->xid(), player);
  // GDK calls must run on the UI thread.
  on_ui_void([&] { install_input_forwarding(main->xid(), player); });
  // GDK sends its requests when it flushes, after the call returns.
  EXPECT_TRUE(wait_until(corner_above_container)) << "after installing";

  // Placed again, which raises the container, then forwarding retargeted.
  apply_viewport_rect(player, state::ViewportRect{40, 30, 320, 180});
  // Fitting again changes the container's stacking, so forwarding is installed again with the same
  // target. The corner must end up on top once more.
  fit_child_to_parent(main->xid(), player);
  on_ui_void([&] { install_input_forwarding(main->xid(), player); });
  EXPECT_TRUE(wait_until(corner_above_container)) << "after retargeting";

  // Forwarding is removed before TearDown destroys the main window.
  on_ui_void([&] { remove_input_forwarding(main->xid()); });
}

TEST_P(PlayerContainer, HidingThePlayerHidesItsContainer) {
  apply_viewport_rect(player, state::ViewportRect{60, 40, 320, 180});
  // Hiding the player unmaps its container, which is checked without waiting.
  platform::show_window(player, false);
  EXPECT_EQ(geometry(x, container).map_state, IsUnmapped);
  // (200,130) lies inside the rectangle's 60..379 by 40..219, so the page must show there once the
  // container is hidden.
  EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(200, 130), PAGE_BLUE); })) << "the picture stayed";
  platform::show_window(player, true);
  EXPECT_EQ(geometry(x, container).map_state, IsViewable);
  EXPECT_EQ(geometry(x, player).map_state, IsViewable);
  expect_whole_picture(60, 40, 320, 180, true);
}

TEST_P(PlayerContainer, NoContainerIsLeftOnceItsHolderLetsGo) {
  apply_viewport_rect(player, state::ViewportRect{60, 40, 320, 180});
  // mpv has ended, but the container stays while parent still holds it.
  mpv.reset();
  EXPECT_TRUE(exists(x, container)) << "gone while still held";
  parent = {};
  // Releasing the holder destroys the now-empty container.
  EXPECT_FALSE(exists(x, container)) << "the empty container stayed";
  EXPECT_TRUE(wait_until([&] { return near_colour(pixel_at(200, 130), PAGE_BLUE); })) << "the page is not shown";
}

struct PlacedRect {
  const char* name;
  state::ViewportRect rect;
};

// What real pages send: each is placed exactly as asked.
TEST_P(PlayerContainer, PageRectanglesArePlacedAsAsked) {
  // Every rectangle here lies inside X's position and size ranges: negative origins, past the
  // edges, larger than the window, and a single pixel. Each must be placed unchanged.
  const std::vector<PlacedRect> cases = {
      {"inside", {60, 40, 320, 180}},
      {"scrolled out above and to the left", {-100, -50, 400, 300}},
      {"past the right and bottom", {600, 500, 400, 300}},
      {"larger than the window", {-200, -150, 1200, 900}},
      {"over the whole window", {0, 0, 800, 600}},
      {"a few screens wide", {-3000, 10, 5000, 700}},
      {"one pixel", {5, 5, 1, 1}},
  };
  for (const PlacedRect& placed : cases) {
    apply_viewport_rect(player, placed.rect);
    // Geometry keeps sizes unsigned, as X reports them.
    const Geometry expected{placed.rect.x, placed.rect.y, static_cast<unsigned>(placed.rect.width),
                            static_cast<unsigned>(placed.rect.height), IsViewable};
    EXPECT_EQ(geometry(x, container), expected) << placed.name;
    EXPECT_TRUE(wait_until([&] {
      return geometry(x, player) == Geometry{0, 0, expected.width, expected.height, IsViewable};
    })) << placed.name << ": " << geometry(x, player);
  }
  // None of these placements ended mpv.
  EXPECT_TRUE(mpv->running());
}

// Far more than X carries, or than a page would ask: mpv is handed a
// window no larger than a few screens, at a position X carries, and keeps
// playing.
TEST_P(PlayerContainer, HugeRectanglesAreBoundedAndMpvKeepsPlaying) {
  // Under this desktop's 1280x800 display, wide and high below are 5120 and 3200.
  const int screen_width = WidthOfScreen(DefaultScreenOfDisplay(x));
  const int screen_height = HeightOfScreen(DefaultScreenOfDisplay(x));
  struct HugeCase {
    const char* name;
    state::ViewportRect rect;
    Geometry bounded;
  };
  const unsigned wide = 4u * static_cast<unsigned>(screen_width);
  const unsigned high = 4u * static_cast<unsigned>(screen_height);
  // Sizes above four screens are capped at wide and high, each axis separately, so 16384x9000
  // becomes 5120x3200. Positions outside X's 16-bit range are clamped to 32767 and -32768.
  const std::vector<HugeCase> cases = {
      {"a billion on each side", {10, 10, 1'000'000'000, 1'000'000'000}, {10, 10, wide, high, IsViewable}},
      {"a billion from the corner", {0, 0, 1'000'000'000, 1'000'000'000}, {0, 0, wide, high, IsViewable}},
      {"twenty thousand", {10, 10, 20000, 20000}, {10, 10, wide, high, IsViewable}},
      {"sixteen thousand wide", {0, 0, 16384, 9000}, {0, 0, wide, high, IsViewable}},
      {"past X's positions", {100000, -100000, 320, 180}, {32767, -32768, 320, 180, IsViewable}},
  };
  for (const HugeCase& huge : cases) {
    apply_viewport_rect(player, huge.rect);
    // The container's bounded geometry is checked immediately after placement.
    EXPECT_EQ(geometry(x, container), huge.bounded) << huge.name;
    EXPECT_TRUE(wait_until([&] {
      // The wait also ends if mpv exits, so the assertion below reports the case that ended it.
      return !mpv->running() ||
             geometry(x, player) == Geometry{0, 0, huge.bounded.width, huge.bounded.height, IsViewable};
    })) << huge.name << ": " << geometry(x, player);
    // ASSERT stops the loop, so later cases are not run against a dead mpv.
    ASSERT_TRUE(mpv->running()) << huge.name;
  }
  // Still playing: a rectangle after them shows the whole picture.
  apply_viewport_rect(player, state::ViewportRect{60, 40, 320, 180});
  expect_whole_picture(60, 40, 320, 180, true);
  EXPECT_TRUE(mpv->running());
}

// Every PlayerContainer test runs twice: with mpv's x11 output, and with its gpu output over an
// EGL context on X11.
INSTANTIATE_TEST_SUITE_P(VideoOutputs, PlayerContainer,
                         ::testing::Values(VideoOutput{"x11", {"--vo=x11"}},
                                           VideoOutput{"gpu", {"--vo=gpu", "--gpu-context=x11egl"}}),
                         output_name);

// No shared setup. Each test makes its own main window and mpv.
class PlayerContainerForAStartingPlayer : public ::testing::TestWithParam<VideoOutput> {};

TEST(PlayerContainers, EachLivesUntilItsHolderLetsGo) {
  ASSERT_TRUE(Desktop::get().ok()) << "no X display";
  Display* x = Desktop::get().x();
  MainWindow main(400, 300);
  // Kept in an optional so its holder can be released partway through the test with reset().
  auto never_used = std::make_optional(platform::player_parent_window(main.xid()));
  auto in_use = platform::player_parent_window(main.xid());
  const NativeWindow unused_window = never_used->window();
  ASSERT_TRUE(exists(x, unused_window));
  ASSERT_TRUE(exists(x, in_use.window()));
  // A new container starts at the main window's size, unmapped.
  EXPECT_EQ(geometry(x, in_use.window()), (Geometry{0, 0, 400, 300, IsUnmapped}));

  // start_fake_mpv returns only once the fake's window, found by _NET_WM_PID, is a child of the
  // container.
  auto fake = start_fake_mpv(x, in_use.window());
  // Making another container must leave both earlier ones in place.
  const auto next = platform::player_parent_window(main.xid());
  EXPECT_TRUE(exists(x, unused_window));
  EXPECT_TRUE(exists(x, in_use.window()));
  EXPECT_TRUE(exists(x, next.window()));
  never_used.reset();
  // Releasing one holder destroys only its own container.
  EXPECT_FALSE(exists(x, unused_window));
  EXPECT_TRUE(exists(x, in_use.window()));
  // The fake's window is listed in place of its container.
  const auto children = platform::child_windows(main.xid());
  EXPECT_FALSE(contains(children, in_use.window()));
  // The core's lookup still finds the fake by its pid through the container.
  EXPECT_NE(find_mpv_child_window(main.xid(), main.webview_xid(), static_cast<std::uint32_t>(fake->pid())), 0u);
}

// A second play a moment after the first: its container is made while the
// first mpv has not shown its window yet.
TEST_P(PlayerContainerForAStartingPlayer, SurvivesTheNextContainer) {
  ASSERT_TRUE(Desktop::get().ok()) << "no X display";
  Display* x = Desktop::get().x();
  MainWindow main(400, 300);
  const auto first = platform::player_parent_window(main.xid());
  auto mpv = start_real_mpv(first.window(), GetParam().options);
  // The second container is made right away, before the first mpv has shown its window.
  const auto second = platform::player_parent_window(main.xid());
  const auto pid = static_cast<std::uint32_t>(mpv->pid());
  NativeWindow player = 0;
  ASSERT_TRUE(wait_until([&] {
    player = find_mpv_child_window(main.xid(), main.webview_xid(), pid);
    // Also stops waiting if mpv exits, so the two checks below tell the cases apart.
    return player != 0 || !mpv->running();
  }));
  EXPECT_TRUE(mpv->running()) << "the first mpv ended";
  ASSERT_NE(player, 0u) << "the first mpv made no window";
  // The first mpv's window lands in the first container, not in the second one made after it.
  EXPECT_TRUE(contains(stacking(x, first.window()), player));
  EXPECT_TRUE(exists(x, second.window()));
}

INSTANTIATE_TEST_SUITE_P(VideoOutputs, PlayerContainerForAStartingPlayer,
                         ::testing::Values(VideoOutput{"x11", {"--vo=x11"}},
                                           VideoOutput{"gpu", {"--vo=gpu", "--gpu-context=x11egl"}}),
                         output_name);

}  // namespace
}  // namespace orvanta::testing
