/*
 * Tests how window messages are routed for the player. decide_input maps a target window, a
 * message number and a packed point to one of four decisions. input_forward_wndproc turns that
 * decision into an action and may signal a back-button channel. The procedure tests drive
 * process-wide state (the forward target, the sender held under its mutex, and the previous
 * procedure), so the fixture resets that state around each test. Signals are counted only after
 * the sender is dropped and the receiving loop ends.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "commands/player/input_decision.h"
#include "commands/player/input_forwarding.h"

namespace orvanta::commands::player {
namespace {

// Any nonzero handle works here; a zero target means forwarding is off.
constexpr platform::NativeWindow MPV = 0x4c00007;

// Packs x into the low 16 bits and y into the next 16 bits as two's-complement words. For example,
// point(-1, 5) gives 0x0005FFFF, which the decision reads back as x equal to -1.
std::intptr_t point(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                    static_cast<std::uint16_t>(x));
}

TEST(PlayerInputDecision, FollowsTheCornerAndTheForwardingTable) {
  struct Case {
    const char* name;
    platform::NativeWindow target;
    std::uint32_t message;
    std::intptr_t lparam;
    InputDecision expected;
  };
  // The corner spans 0 to 120 inclusive on both axes. A left press there is swallowed silently,
  // while its release or double-click is swallowed and signalled. A coordinate of 121 or any
  // negative value falls outside the corner. Only left-button messages have corner handling. A
  // zero target passes every message on.
  const Case cases[] = {
      {"corner press at the origin", MPV, 0x0201, point(0, 0), InputDecision::ConsumeSilently},
      {"corner press at its far edge", MPV, 0x0201, point(120, 120), InputDecision::ConsumeSilently},
      {"corner release", MPV, 0x0202, point(120, 120), InputDecision::ConsumeAndSignal},
      {"corner double-click", MPV, 0x0203, point(5, 7), InputDecision::ConsumeAndSignal},
      {"press right of the corner", MPV, 0x0201, point(121, 0), InputDecision::Forward},
      {"release below the corner", MPV, 0x0202, point(0, 121), InputDecision::Forward},
      {"release left of the window", MPV, 0x0202, point(-1, 5), InputDecision::Forward},
      {"release above the window", MPV, 0x0202, point(5, -1), InputDecision::Forward},
      {"double-click outside", MPV, 0x0203, point(400, 300), InputDecision::Forward},
      {"high bits beyond the two words", MPV, 0x0202,
       static_cast<std::intptr_t>(0x7fff'0000'0000'0000LL) | point(3, 3), InputDecision::ConsumeAndSignal},
      {"mouse move", MPV, 0x0200, point(3, 3), InputDecision::Forward},
      {"right press in the corner", MPV, 0x0204, point(3, 3), InputDecision::Forward},
      {"right release", MPV, 0x0205, point(300, 3), InputDecision::Forward},
      {"right double-click", MPV, 0x0206, point(300, 3), InputDecision::PassOn},
      {"middle press", MPV, 0x0207, point(300, 3), InputDecision::PassOn},
      {"middle release", MPV, 0x0208, point(300, 3), InputDecision::PassOn},
      {"middle double-click", MPV, 0x0209, point(300, 3), InputDecision::PassOn},
      {"wheel", MPV, 0x020A, point(300, 3), InputDecision::Forward},
      {"key down", MPV, 0x0100, 0, InputDecision::Forward},
      {"key up", MPV, 0x0101, 0, InputDecision::Forward},
      {"char", MPV, 0x0102, 0, InputDecision::Forward},
      {"dead char", MPV, 0x0103, 0, InputDecision::PassOn},
      {"Alt key down", MPV, 0x0104, 0, InputDecision::Forward},
      {"Alt key up", MPV, 0x0105, 0, InputDecision::Forward},
      {"sys char", MPV, 0x0106, 0, InputDecision::PassOn},
      {"sys dead char", MPV, 0x0107, 0, InputDecision::PassOn},
      {"paint", MPV, 0x000F, 0, InputDecision::PassOn},
      {"corner press with forwarding off", 0, 0x0201, point(0, 0), InputDecision::PassOn},
      {"corner release with forwarding off", 0, 0x0202, point(0, 0), InputDecision::PassOn},
      {"key with forwarding off", 0, 0x0100, 0, InputDecision::PassOn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_input(c.target, c.message, c.lparam), c.expected) << c.name;
  }
}

// The window procedure with the process-wide state, and a real channel.
class PlayerInputProcedure : public ::testing::Test {
 protected:
  // Resetting in both SetUp and TearDown means a failing test cannot leave a target or sender
  // behind for the next test.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    // The target is an atomic and the sender sits behind a mutex; both are shared by the whole
    // process.
    FORWARD_TARGET.store(0);
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    INPUT_EVENT_TX.sender.reset();
  }

  // Installs a fresh sender in the shared slot and hands back the receiving end for counting.
  BackButtonChannel::Receiver install_channel() {
    auto [sender, receiver] = BackButtonChannel::make();
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    INPUT_EVENT_TX.sender.emplace(std::move(sender));
    return std::move(receiver);
  }

  // Drops the held sender and counts what was sent before.
  static int sent(BackButtonChannel::Receiver& receiver) {
    {
      std::lock_guard lock(INPUT_EVENT_TX.mutex);
      // Dropping the only sender closes the channel. Without this, receive would never report the
      // end and io.run would block.
      INPUT_EVENT_TX.sender.reset();
    }
    asio::io_context io;
    int count = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          while (co_await receiver.receive()) ++count;
        },
        asio::detached);
    io.run();  // ends with the channel
    return count;
  }
};

TEST_F(PlayerInputProcedure, DownUpDoubleClickUpInTheCornerSignalsThreeTimes) {
  auto receiver = install_channel();
  FORWARD_TARGET.store(MPV);
  // The press is consumed silently, while both releases and the double-click each signal, which
  // gives three.
  for (std::uint32_t message : {0x0201u, 0x0202u, 0x0203u, 0x0202u}) {
    auto verdict = input_forward_wndproc(message, 0, point(10, 10));
    EXPECT_EQ(verdict.action, platform::InputAction::Consume) << message;
  }
  EXPECT_EQ(sent(receiver), 3);
}

TEST_F(PlayerInputProcedure, PressAloneSignalsNothing) {
  auto receiver = install_channel();
  FORWARD_TARGET.store(MPV);
  EXPECT_EQ(input_forward_wndproc(0x0201, 0, point(0, 0)).action, platform::InputAction::Consume);
  EXPECT_EQ(sent(receiver), 0);
}

TEST_F(PlayerInputProcedure, CornerClickWithoutSenderIsStillConsumed) {
  FORWARD_TARGET.store(MPV);
  // With no sender installed, corner clicks are still consumed; only the signal is skipped.
  EXPECT_EQ(input_forward_wndproc(0x0202, 0, point(1, 1)).action, platform::InputAction::Consume);
  EXPECT_EQ(input_forward_wndproc(0x0203, 0, point(1, 1)).action, platform::InputAction::Consume);
}

TEST_F(PlayerInputProcedure, TargetZeroPassesTheCornerOnAndSignalsNothing) {
  auto receiver = install_channel();
  // No target is stored, so forwarding is off and the corner release is passed on instead of
  // consumed.
  auto verdict = input_forward_wndproc(0x0202, 0, point(1, 1));
  EXPECT_EQ(verdict.action, platform::InputAction::PassOn);
  EXPECT_EQ(sent(receiver), 0);
}

TEST_F(PlayerInputProcedure, ForwardedMessagesNameTheTarget) {
  FORWARD_TARGET.store(MPV);
  auto key = input_forward_wndproc(0x0100, 0, 0);
  // A forwarded message also passes on to the original procedure, and the verdict carries the
  // target window.
  EXPECT_EQ(key.action, platform::InputAction::ForwardAndPassOn);
  EXPECT_EQ(key.target, MPV);
  // A message outside the forwarding table passes on even with a target set.
  EXPECT_EQ(input_forward_wndproc(0x0206, 0, point(300, 300)).action, platform::InputAction::PassOn);
}

TEST_F(PlayerInputProcedure, RemovingForwardingEndsTheListenerAndClearsTheTarget) {
  auto receiver = install_channel();
  FORWARD_TARGET.store(MPV);
  // A zero previous procedure means no hook is installed. Removal then skips unhooking but still
  // clears the target and drops the sender.
  ASSERT_EQ(PREVIOUS_WNDPROC.load(), 0u);
  // Nothing installed: no hook call, but the target and the sender go.
  remove_input_forwarding(0x1234);
  EXPECT_EQ(FORWARD_TARGET.load(), 0u);
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    EXPECT_FALSE(INPUT_EVENT_TX.sender.has_value());
  }
  // The receive loop ends at once because removal dropped the only sender before anything was
  // sent.
  EXPECT_EQ(sent(receiver), 0);  // ends: no sender left
}

}  // namespace
}  // namespace orvanta::commands::player
