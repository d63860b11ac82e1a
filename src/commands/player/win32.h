#pragma once
// The player's native-window work: the main window's handle, mpv's window
// among its children, and the input forwarding with the back corner.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/input_forwarding.h"
#include "platform/window_shell.h"
#include "runtime/channel.h"

namespace orvanta::commands::player {

inline constexpr const char* WIN32_LOG_TARGET = "orvanta_desktop::commands::player::win32";

// The window-handle debug file in the temporary directory.
inline constexpr std::string_view HWND_DEBUG_FILE = "orvanta-hwnd-debug.txt";

// A left click whose client x and y (each read as an unsigned 16-bit value)
// are both at most this is a back-corner click: a 121 by 121 square.
inline constexpr std::uint32_t BACK_CORNER_SIZE = 120;

// The left-button messages by their Windows numbers (WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_LBUTTONDBLCLK).
inline constexpr std::uint32_t LEFT_BUTTON_DOWN = 0x0201;
inline constexpr std::uint32_t LEFT_BUTTON_UP = 0x0202;
inline constexpr std::uint32_t LEFT_BUTTON_DOUBLE_CLICK = 0x0203;

// The back-button channel: its messages carry nothing.
struct BackButtonEvent {};
using BackButtonChannel = runtime::Channel<BackButtonEvent>;

// The mpv window that receives forwarded input; 0 while forwarding is off.
inline std::atomic<platform::NativeWindow> FORWARD_TARGET = 0;

// The main window's installed input hook (its previous procedure on
// Windows); 0 while none is installed.
inline std::atomic<platform::InputHook> PREVIOUS_WNDPROC = 0;

// The back-button channel's current sender, if any. Held only to clone,
// replace or drop the sender.
struct InputEventTx {
  std::mutex mutex;
  std::optional<BackButtonChannel::Sender> sender;
};
inline InputEventTx INPUT_EVENT_TX;

// What the main window's procedure does with one message.
enum class InputDecision {
  PassOn,
  Forward,           // posted to the target and passed on
  ConsumeSilently,   // a left-button press in the back corner
  ConsumeAndSignal,  // a left-button release or double-click in the back corner
};

// The decision alone, from the forwarding target, the message and its lParam.
InputDecision decide_input(platform::NativeWindow forward_target, std::uint32_t message, std::intptr_t lparam);

// The main window's input procedure: decides, and sends the back-button
// signal for a back-corner release or double-click. UI thread.
platform::InputVerdict input_forward_wndproc(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

// Forward the main window's input to mpv's window. UI thread.
void install_input_forwarding(platform::NativeWindow parent, platform::NativeWindow mpv);

// Give the main window its own input back and drop the back-button sender.
// UI thread.
void remove_input_forwarding(platform::NativeWindow parent);

// Appends one line to the window-handle debug file; failures are ignored.
void append_hwnd_debug_line(std::string_view message);

// The main window's native handle: the shell's, else this process's first
// visible top-level window, else none. Each outcome goes to the debug file.
std::optional<platform::NativeWindow> get_window_handle(platform::Window& window);

// The first direct child of `parent`, other than the web view, that belongs
// to the process (any owner for process id 0); 0 when there is none.
platform::NativeWindow find_mpv_child_window(platform::NativeWindow parent, platform::NativeWindow webview_hwnd,
                                             std::uint32_t process_id);

}  // namespace orvanta::commands::player
