#pragma once
// What the main window does with one input message while mpv's window fills
// it: pass it on, forward it to mpv as well, or take it as a back-corner
// click. Messages are numbered as on Windows; every backend maps its own
// events onto these numbers.

#include <cstdint>

#include "platform/window_shell.h"

namespace orvanta::commands::player {

// A left click whose client x and y (each read as an unsigned 16-bit value)
// are both at most this is a back-corner click: a 121 by 121 square.
inline constexpr std::uint32_t BACK_CORNER_SIZE = 120;

// The left-button messages by their Windows numbers (WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_LBUTTONDBLCLK).
inline constexpr std::uint32_t LEFT_BUTTON_DOWN = 0x0201;
inline constexpr std::uint32_t LEFT_BUTTON_UP = 0x0202;
inline constexpr std::uint32_t LEFT_BUTTON_DOUBLE_CLICK = 0x0203;

enum class InputDecision {
  PassOn,
  Forward,           // posted to the target and passed on
  ConsumeSilently,   // a left-button press in the back corner
  ConsumeAndSignal,  // a left-button release or double-click in the back corner
};

// The decision alone, from the forwarding target, the message and its lParam.
InputDecision decide_input(platform::NativeWindow forward_target, std::uint32_t message, std::intptr_t lparam);

}  // namespace orvanta::commands::player
