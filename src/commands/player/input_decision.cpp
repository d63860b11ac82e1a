#include "commands/player/input_decision.h"

#include <algorithm>
#include <array>

namespace orvanta::commands::player {
namespace {

struct ForwardedMessage {
  std::uint32_t message;
  bool forwarded;
};

// The main window's input messages and whether mpv's window gets them too.
// Messages not listed are only passed on.
constexpr std::array<ForwardedMessage, 19> FORWARDED_MESSAGES = {{
    {0x0200, true},   // WM_MOUSEMOVE
    {0x0201, true},   // WM_LBUTTONDOWN (outside the back corner)
    {0x0202, true},   // WM_LBUTTONUP (outside the back corner)
    {0x0203, true},   // WM_LBUTTONDBLCLK (outside the back corner)
    {0x0204, true},   // WM_RBUTTONDOWN
    {0x0205, true},   // WM_RBUTTONUP
    {0x0206, false},  // WM_RBUTTONDBLCLK
    {0x0207, false},  // WM_MBUTTONDOWN
    {0x0208, false},  // WM_MBUTTONUP
    {0x0209, false},  // WM_MBUTTONDBLCLK
    {0x020A, true},   // WM_MOUSEWHEEL
    {0x0100, true},   // WM_KEYDOWN
    {0x0101, true},   // WM_KEYUP
    {0x0102, true},   // WM_CHAR
    {0x0103, false},  // WM_DEADCHAR
    {0x0104, true},   // WM_SYSKEYDOWN
    {0x0105, true},   // WM_SYSKEYUP
    {0x0106, false},  // WM_SYSCHAR
    {0x0107, false},  // WM_SYSDEADCHAR
}};

bool is_forwarded(std::uint32_t message) {
  return std::ranges::any_of(FORWARDED_MESSAGES, [message](const ForwardedMessage& row) {
    return row.message == message && row.forwarded;
  });
}

bool is_left_button(std::uint32_t message) {
  return message == LEFT_BUTTON_DOWN || message == LEFT_BUTTON_UP || message == LEFT_BUTTON_DOUBLE_CLICK;
}

// Client coordinates as Windows packs them: x in the low word, y in the high
// word, each unsigned, so a point left of or above the window reads as ~65535.
bool in_back_corner(std::intptr_t lparam) {
  const auto bits = static_cast<std::uintptr_t>(lparam);
  const auto x = static_cast<std::uint16_t>(bits & 0xFFFF);
  const auto y = static_cast<std::uint16_t>((bits >> 16) & 0xFFFF);
  return x <= BACK_CORNER_SIZE && y <= BACK_CORNER_SIZE;
}

}  // namespace

InputDecision decide_input(platform::NativeWindow forward_target, std::uint32_t message, std::intptr_t lparam) {
  if (forward_target == 0) return InputDecision::PassOn;
  if (is_left_button(message) && in_back_corner(lparam)) {
    return message == LEFT_BUTTON_DOWN ? InputDecision::ConsumeSilently : InputDecision::ConsumeAndSignal;
  }
  return is_forwarded(message) ? InputDecision::Forward : InputDecision::PassOn;
}

}  // namespace orvanta::commands::player
