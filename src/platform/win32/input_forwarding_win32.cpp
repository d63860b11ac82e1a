// The main window's input hook on Windows: the window is subclassed with
// SetWindowLongPtrW, and its new procedure asks the hook's procedure about
// each message, posts forwarded ones to the target with PostMessageW and
// passes the rest on with CallWindowProcW. The corner needs nothing of its
// own: the main window's procedure sees its clicks.
#include <windows.h>

#include <atomic>

#include "platform/input_forwarding.h"

namespace orvanta::platform {
namespace {

std::atomic<InputProcedure> hook_procedure = nullptr;
std::atomic<WNDPROC> previous_procedure = nullptr;

LRESULT CALLBACK forwarding_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (InputProcedure procedure = hook_procedure.load(); procedure != nullptr) {
    const InputVerdict verdict = procedure(message, wparam, lparam);
    if (verdict.action == InputAction::Consume) return 0;
    if (verdict.action == InputAction::ForwardAndPassOn) {
      PostMessageW(reinterpret_cast<HWND>(verdict.target), message, wparam, lparam);
    }
  }
  // Without a previous procedure the window keeps the system's handling.
  if (WNDPROC previous = previous_procedure.load(); previous != nullptr) {
    return CallWindowProcW(previous, window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

InputHook install_input_hook(NativeWindow parent, InputProcedure procedure, std::uint32_t) {
  hook_procedure.store(procedure);
  const LONG_PTR previous = SetWindowLongPtrW(reinterpret_cast<HWND>(parent), GWLP_WNDPROC,
                                              reinterpret_cast<LONG_PTR>(forwarding_wndproc));
  if (previous == 0 || previous == reinterpret_cast<LONG_PTR>(forwarding_wndproc)) return 0;
  previous_procedure.store(reinterpret_cast<WNDPROC>(previous));
  return static_cast<InputHook>(previous);
}

void retarget_input_hook(InputHook, NativeWindow) {}

void remove_input_hook(NativeWindow parent, InputHook hook) {
  SetWindowLongPtrW(reinterpret_cast<HWND>(parent), GWLP_WNDPROC, static_cast<LONG_PTR>(hook));
  previous_procedure.store(nullptr);
}

}  // namespace orvanta::platform
