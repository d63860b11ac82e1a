#pragma once
// A hook on the main window's input: every input message of the main window
// goes through a procedure that decides whether it is passed on to the
// window's own handling, also sent to another window, or consumed. Messages
// are numbered as on Windows. One backend per OS
// (linux/input_forwarding_gdk.cpp).
//
// Threads: the UI thread only; the procedure is called there too.

#include <cstdint>

#include "platform/window_shell.h"

namespace orvanta::platform {

enum class InputAction {
  PassOn,            // only the window's own handling
  ForwardAndPassOn,  // sent on to the verdict's target as well
  Consume,           // neither
};

struct InputVerdict {
  InputAction action = InputAction::PassOn;
  NativeWindow target = 0;  // where a forwarded message goes
};

// message, wParam, lParam as on Windows.
using InputProcedure = InputVerdict (*)(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

// An installed hook: the window's previous procedure on Windows, the hook's
// own record elsewhere; 0 means none.
using InputHook = std::uintptr_t;

// Puts `procedure` in front of the window's own input handling. The clicks
// in the square of `corner_size` physical pixels at the client area's origin
// reach the procedure even where a child window covers it. Gives 0 when the
// window cannot be hooked or already carried `procedure`.
InputHook install_input_hook(NativeWindow parent, InputProcedure procedure, std::uint32_t corner_size);

// The forwarding target changed; the hook keeps its corner reachable above it.
void retarget_input_hook(InputHook hook, NativeWindow target);

// Gives the window its own input handling back.
void remove_input_hook(NativeWindow parent, InputHook hook);

}  // namespace orvanta::platform
