#pragma once
// Forwarding the main window's input to mpv's window while mpv fills it, with
// the back corner whose clicks go to the back-button channel. The
// process-wide values below are shared by the UI thread's input procedure and
// the player's tasks.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "commands/player/input_decision.h"
#include "platform/input_forwarding.h"
#include "platform/window_shell.h"
#include "runtime/channel.h"

namespace orvanta::commands::player {

// The back-button channel: its messages carry nothing.
struct BackButtonEvent {};
using BackButtonChannel = runtime::Channel<BackButtonEvent>;

// The mpv window that receives forwarded input; 0 while forwarding is off.
extern std::atomic<platform::NativeWindow> FORWARD_TARGET;

// The main window's installed input hook (its previous procedure on
// Windows); 0 while none is installed.
extern std::atomic<platform::InputHook> PREVIOUS_WNDPROC;

// The back-button channel's current sender, if any. Held only to clone,
// replace or drop the sender.
struct InputEventTx {
  std::mutex mutex;
  std::optional<BackButtonChannel::Sender> sender;
};
extern InputEventTx INPUT_EVENT_TX;

// The main window's input procedure: decides, and sends the back-button
// signal for a back-corner release or double-click. UI thread.
platform::InputVerdict input_forward_wndproc(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

// Forward the main window's input to mpv's window. UI thread.
void install_input_forwarding(platform::NativeWindow parent, platform::NativeWindow mpv);

// Give the main window its own input back and drop the back-button sender.
// UI thread.
void remove_input_forwarding(platform::NativeWindow parent);

// Ends forwarding to `mpv`, when it still goes there: off at once, and the
// main window's own input back on the UI thread, unless forwarding goes to
// another mpv by then (installed after this call was posted). Any thread.
void stop_forwarding_to(platform::App& app, platform::NativeWindow parent, platform::NativeWindow mpv);

}  // namespace orvanta::commands::player
