// The back corner where GDK counts two screen pixels for each of its units
// (GDK_SCALE=2): the corner is 121 x 121 physical pixels, and the positions
// handed to the procedure and sent on to mpv are physical pixels too. A
// binary of its own, since GDK reads its scale once per process.

#include <cstdlib>

#include "integration/forwarding_session.h"

namespace orvanta::testing {
namespace {

// 320 x 240 units: 640 x 480 pixels.
class ScaledInputForwarding : public InputForwarding {
 protected:
  ScaledInputForwarding() : InputForwarding(320, 240) {}
};

TEST_F(ScaledInputForwarding, TheCornerIsCountedInPhysicalPixels) {
  ASSERT_EQ(platform::client_size(main->xid()), (platform::PhysicalSize{640, 480})) << "GDK_SCALE=2 not in force";
  click_at(120, 120);
  ASSERT_TRUE(wait_for_signals(1));
  // One pixel right of the corner, mpv's own window takes the click.
  click_at(121, 0);
  EXPECT_EQ(next_button_line(), "button-press 1 121 0 0");
  EXPECT_EQ(next_button_line(), "button-release 1 121 0 0");
  click_at(0, 121);
  EXPECT_EQ(next_button_line(), "button-press 1 0 121 0");
  io.poll();
  EXPECT_EQ(signals, 1);
}

TEST_F(ScaledInputForwarding, ForwardedClicksCarryPhysicalPositions) {
  auto [ox, oy] = origin();
  run_tool({"xdotool", "mousemove", std::to_string(ox + 101), std::to_string(oy + 57), "click", "3"});
  EXPECT_EQ(next_button_line(), "button-press 3 101 57 1");
  EXPECT_EQ(next_button_line(), "button-release 3 101 57 1");
}

}  // namespace
}  // namespace orvanta::testing

int main(int argc, char** argv) {
  // Before GTK starts on the desktop's UI thread.
  setenv("GDK_SCALE", "2", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
