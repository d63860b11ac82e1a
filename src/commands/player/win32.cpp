/*
 * Routes the main window's mouse and key messages. While a forwarding target is set, the table's
 * forwarded messages also go to mpv's window, and left-button messages in the top-left back corner
 * are swallowed, with a release or double-click sending a BackButtonEvent on the back-button
 * channel. install_input_forwarding stores FORWARD_TARGET and then either retargets the existing
 * hook or installs one and keeps it in PREVIOUS_WNDPROC. remove_input_forwarding clears both and
 * drops the channel's sender. The hook runs input_forward_wndproc, which reads FORWARD_TARGET and
 * acts on decide_input; the handle lookups write each outcome to a debug file in the temporary
 * directory.
 */
#include "commands/player/win32.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "log.h"
#include "platform/native_windows.h"
#include "platform/paths.h"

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

// Scans the whole table for the message; an unlisted message or a row marked false both give
// false, so a right double-click (0x0206) is only passed on.
bool is_forwarded(std::uint32_t message) {
  return std::ranges::any_of(FORWARDED_MESSAGES,
                             [message](const ForwardedMessage& row) { return row.message == message && row.forwarded; });
}

// Only these three messages can hit the back corner; right and middle clicks there follow the
// table.
bool is_left_button(std::uint32_t message) {
  return message == LEFT_BUTTON_DOWN || message == LEFT_BUTTON_UP || message == LEFT_BUTTON_DOUBLE_CLICK;
}

// Client coordinates as Windows packs them: x in the low word, y in the high
// word, each unsigned, so a point left of or above the window reads as ~65535.
bool in_back_corner(std::intptr_t lparam) {
  // Example: lparam 0x00320064 gives x = 100 and y = 50, which is in the corner; a point 5 pixels
  // left of the window gives x = 65531, which is not.
  const auto bits = static_cast<std::uintptr_t>(lparam);
  const auto x = static_cast<std::uint16_t>(bits & 0xFFFF);
  const auto y = static_cast<std::uint16_t>((bits >> 16) & 0xFFFF);
  // Both bounds are inclusive, so (120, 120) is still in the corner and (121, 0) is not.
  return x <= BACK_CORNER_SIZE && y <= BACK_CORNER_SIZE;
}

// Copies the sender under the lock and sends after the lock is released; when forwarding has been
// removed there is no sender and nothing is sent.
void signal_back_button() {
  std::optional<BackButtonChannel::Sender> clone;
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    if (INPUT_EVENT_TX.sender) clone.emplace(*INPUT_EVENT_TX.sender);
  }
  if (clone) clone->send(BackButtonEvent{});
}

auto& logger() {
  // Built once on first use; C++ makes the initialisation of a function-local static thread-safe.
  static auto instance = log::logger(WIN32_LOG_TARGET);
  return instance;
}

// Example: a handle of 4096 is written as "0x1000".
std::string hex(platform::NativeWindow window) { return fmt::format("{:#x}", window); }

}  // namespace

InputDecision decide_input(platform::NativeWindow forward_target, std::uint32_t message, std::intptr_t lparam) {
  // With no target every message is passed on untouched, back-corner clicks included.
  if (forward_target == 0) return InputDecision::PassOn;
  if (is_left_button(message) && in_back_corner(lparam)) {
    // The press is swallowed without a signal, so a single click signals once, on its release.
    return message == LEFT_BUTTON_DOWN ? InputDecision::ConsumeSilently : InputDecision::ConsumeAndSignal;
  }
  return is_forwarded(message) ? InputDecision::Forward : InputDecision::PassOn;
}

platform::InputVerdict input_forward_wndproc(std::uint32_t message, std::uintptr_t, std::intptr_t lparam) {
  // Read once, so the decision and the handle returned for forwarding come from the same value
  // even if another thread changes the target meanwhile.
  const platform::NativeWindow target = FORWARD_TARGET.load();
  switch (decide_input(target, message, lparam)) {
    case InputDecision::ConsumeAndSignal:
      signal_back_button();
      return {platform::InputAction::Consume, 0};
    case InputDecision::ConsumeSilently:
      return {platform::InputAction::Consume, 0};
    case InputDecision::Forward:
      // The target goes back to the platform layer, which delivers the message to mpv and still
      // lets the main window handle it.
      return {platform::InputAction::ForwardAndPassOn, target};
    case InputDecision::PassOn:
      break;
  }
  return {platform::InputAction::PassOn, 0};
}

void install_input_forwarding(platform::NativeWindow parent, platform::NativeWindow mpv) {
  // Stored before the hook is installed or retargeted, so the hook's first message already sees
  // the new target.
  FORWARD_TARGET.store(mpv);
  // A second install only retargets the existing hook, so the hook is never installed twice and
  // PREVIOUS_WNDPROC keeps the first value.
  if (platform::InputHook installed = PREVIOUS_WNDPROC.load(); installed != 0) {
    platform::retarget_input_hook(installed, mpv);
    logger()->info("Input forwarding: updated target to {}", hex(mpv));
    return;
  }
  const platform::InputHook previous =
      platform::install_input_hook(parent, input_forward_wndproc, BACK_CORNER_SIZE + 1);
  // A zero result means no hook; PREVIOUS_WNDPROC stays 0, so a later install tries again.
  if (previous != 0) {
    PREVIOUS_WNDPROC.store(previous);
    logger()->info("Input forwarding installed: parent {} -> mpv {}", hex(parent), hex(mpv));
  } else {
    logger()->error("SetWindowLongPtrW failed or returned self");
  }
}

void remove_input_forwarding(platform::NativeWindow parent) {
  // Exchanging with 0 lets only one caller remove the hook; a repeated remove finds 0 and skips
  // removal.
  if (platform::InputHook previous = PREVIOUS_WNDPROC.exchange(0); previous != 0) {
    platform::remove_input_hook(parent, previous);
    logger()->info("Input forwarding removed from {}", hex(parent));
  }
  // Cleared even when no hook was installed, so decide_input passes everything on from now on.
  FORWARD_TARGET.store(0);
  std::optional<BackButtonChannel::Sender> dropped;
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    if (INPUT_EVENT_TX.sender) {
      // Resetting after the move leaves the slot empty, so signal_back_button finds no sender
      // afterwards.
      dropped.emplace(std::move(*INPUT_EVENT_TX.sender));
      INPUT_EVENT_TX.sender.reset();
    }
  }
  // `dropped` ends the listener, if it was the last sender, outside the lock.
}

void append_hwnd_debug_line(std::string_view message) {
  auto dir = platform::temp_dir();
  // Without a temporary directory the line is dropped silently.
  if (!dir) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds since the epoch, clamped at 0 for a clock set before it; a line reads like "[42]
  // native_handle returned 0".
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  // Opened for appending in binary mode, so "\n" is written as is rather than translated to CRLF.
  std::ofstream file(*dir / HWND_DEBUG_FILE, std::ios::app | std::ios::binary);
  if (!file) return;
  file << fmt::format("[{}] {}\n", seconds, message);
}

std::optional<platform::NativeWindow> get_window_handle(platform::Window& window) {
  append_hwnd_debug_line("=== get_window_handle called ===");
  auto handle = window.native_handle();
  // A handle of 0 counts as a failure, like an error result, and falls through to the top-level
  // search.
  if (handle && *handle != 0) {
    append_hwnd_debug_line(fmt::format("native_handle OK: {}", hex(*handle)));
    return *handle;
  }
  if (handle) {
    append_hwnd_debug_line("native_handle returned 0");
  } else {
    append_hwnd_debug_line(fmt::format("native_handle failed: {}", handle.error()));
  }
  auto toplevels = platform::visible_process_toplevels();
  if (!toplevels.empty()) {
    append_hwnd_debug_line(fmt::format("EnumWindows fallback OK: {}", hex(toplevels.front())));
    return toplevels.front();
  }
  append_hwnd_debug_line("ALL methods failed \u2014 standalone mode");
  return std::nullopt;
}

platform::NativeWindow find_mpv_child_window(platform::NativeWindow parent, platform::NativeWindow webview_hwnd,
                                             std::uint32_t process_id) {
  for (platform::NativeWindow child : platform::child_windows(parent)) {
    if (child == webview_hwnd) continue;
    // The first child in enumeration order wins; with process id 0 that is simply the first child
    // that is not the web view.
    if (process_id == 0 || platform::window_process_id(child) == process_id) return child;
  }
  return 0;
}

}  // namespace orvanta::commands::player
