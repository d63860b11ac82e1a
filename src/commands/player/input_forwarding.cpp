/*
 * Holds the process-wide forwarding state and acts on decide_input's verdicts.
 * install_input_forwarding runs on the UI thread and stores mpv's window as the target. It then
 * either installs the input hook or retargets the hook already there, and input_forward_wndproc
 * reads that target on each message. remove_input_forwarding undoes the hook and drops the
 * back-button sender. stop_forwarding_to clears the target at once from any thread and posts that
 * removal to the UI thread.
 */
#include "commands/player/input_forwarding.h"

#include <fmt/format.h>

#include "commands/player/log_targets.h"
#include "log.h"

namespace orvanta::commands::player {

constinit std::atomic<platform::NativeWindow> FORWARD_TARGET{0};
constinit std::atomic<platform::InputHook> PREVIOUS_WNDPROC{0};
// Not constinit: std::mutex has no constant constructor with every C++ runtime.
InputEventTx INPUT_EVENT_TX;

namespace {

// The sender is cloned under the lock and used after it, so a send never holds the mutex; with no
// sender the click is consumed and nothing is sent.
void signal_back_button() {
  std::optional<BackButtonChannel::Sender> clone;
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    if (INPUT_EVENT_TX.sender) clone.emplace(*INPUT_EVENT_TX.sender);
  }
  if (clone) clone->send(BackButtonEvent{});
}

}  // namespace

platform::InputVerdict input_forward_wndproc(std::uint32_t message, std::uintptr_t, std::intptr_t lparam) {
  const platform::NativeWindow target = FORWARD_TARGET.load();
  switch (decide_input(target, message, lparam)) {
    case InputDecision::ConsumeAndSignal:
      signal_back_button();
      return {platform::InputAction::Consume, 0};
    case InputDecision::ConsumeSilently:
      return {platform::InputAction::Consume, 0};
    case InputDecision::Forward:
      return {platform::InputAction::ForwardAndPassOn, target};
    case InputDecision::PassOn:
      break;
  }
  return {platform::InputAction::PassOn, 0};
}

void install_input_forwarding(platform::NativeWindow parent, platform::NativeWindow mpv) {
  FORWARD_TARGET.store(mpv);
  // A hook already installed keeps its stored previous procedure and only changes target, so a
  // second install does not hook the window again.
  if (platform::InputHook installed = PREVIOUS_WNDPROC.load(); installed != 0) {
    platform::retarget_input_hook(installed, mpv);
    log::logger(NATIVE_WINDOWS_LOG_TARGET)->info("Input forwarding: updated target to {:#x}", mpv);
    return;
  }
  const platform::InputHook previous =
      platform::install_input_hook(parent, input_forward_wndproc, BACK_CORNER_SIZE + 1);
  if (previous != 0) {
    PREVIOUS_WNDPROC.store(previous);
    log::logger(NATIVE_WINDOWS_LOG_TARGET)->info("Input forwarding installed: parent {:#x} -> mpv {:#x}", parent, mpv);
  } else {
    log::logger(NATIVE_WINDOWS_LOG_TARGET)->error("SetWindowLongPtrW failed or returned self");
  }
}

void remove_input_forwarding(platform::NativeWindow parent) {
  // exchange(0) lets only one of several overlapping removals restore the previous procedure.
  if (platform::InputHook previous = PREVIOUS_WNDPROC.exchange(0); previous != 0) {
    platform::remove_input_hook(parent, previous);
    log::logger(NATIVE_WINDOWS_LOG_TARGET)->info("Input forwarding removed from {:#x}", parent);
  }
  FORWARD_TARGET.store(0);
  std::optional<BackButtonChannel::Sender> dropped;
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    if (INPUT_EVENT_TX.sender) {
      dropped.emplace(std::move(*INPUT_EVENT_TX.sender));
      INPUT_EVENT_TX.sender.reset();
    }
  }
  // `dropped` ends the listener, if it was the last sender, outside the lock.
}

void stop_forwarding_to(platform::App& app, platform::NativeWindow parent, platform::NativeWindow mpv) {
  if (mpv == 0) return;
  platform::NativeWindow ours = mpv;
  // Clears the target only while it still points at this mpv; a newer install's target stays.
  FORWARD_TARGET.compare_exchange_strong(ours, 0);
  app.run_on_ui_thread([parent, mpv] {
    // 0: suspended here or elsewhere, with a removal already on its way;
    // removing twice does no harm.
    const platform::NativeWindow target = FORWARD_TARGET.load();
    if (target == mpv || target == 0) remove_input_forwarding(parent);
  });
}

}  // namespace orvanta::commands::player
