/*
 * Moves an embedded mpv window between the page's preview rectangle and a fullscreen main window.
 * Each step holds the process slot lock throughout. The user's window state is shared through
 * window_turn, whose changed flag records whether the program has altered the window. Entering
 * fullscreen also installs input forwarding and a new back-button channel, whose listener runs the
 * exit once per message.
 */
#include "commands/player/fullscreen.h"

#include "commands/player/placement.h"
#include "commands/player/window_hold.h"
#include "mpv/ipc.h"
#include "platform/native_windows.h"

namespace orvanta::commands::player {
namespace {

// Why a player in the slot cannot go fullscreen or back, if it cannot.
std::optional<std::string> embedded_player_refusal(const std::optional<state::MpvProcess>& player) {
  // A missing process and a process without an embedded window (handle 0) get different messages.
  if (!player) return "No player running";
  if (player->mpv_hwnd == 0) return "No embedded player running";
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<void>> set_player_viewport(platform::WindowPtr window, state::AppState state,
                                                  ViewportInput viewport) {
  // A failed scale-factor query falls back to 1.0.
  const state::ViewportRect rect = scale_viewport(viewport, window->scale_factor().value_or(1.0));
  auto slot = co_await state.process->lock();
  if (!*slot) co_return fail("No player running");
  state::MpvProcess& record = **slot;
  // The rectangle is stored even while fullscreen or with no embedded window, so a later exit has
  // a preview to return to.
  record.viewport = rect;
  if (record.mpv_hwnd != 0 && !record.is_fullscreen) {
    if (record.webview_hwnd != 0) platform::show_window(record.webview_hwnd, true);
    apply_viewport_rect(record.mpv_hwnd, rect);
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> enter_player_fullscreen(platform::AppHandle app, platform::WindowPtr window,
                                                      state::AppState state) {
  auto slot = co_await state.process->lock();
  if (auto refused = embedded_player_refusal(*slot)) co_return fail(*refused);
  state::MpvProcess& record = **slot;
  // When already fullscreen, this answers success and changes nothing.
  if (record.is_fullscreen) co_return Result<void>{};

  {
    // One saved state, the holders': a window the program has not changed
    // is as the user has it now (moved or resized since the start, say),
    // and every later put-back restores that. A copy stays in the record.
    WindowTurn turn = co_await window_turn(state.window);
    std::optional<state::SavedWindowState>& users_window = turn.users_window();
    // The window is captured only when nothing is saved or the program has not changed it, so a
    // state the program set is not taken for the user's.
    if (!users_window || !turn.changed()) users_window = capture_window_state(*window);
    record.saved_window = *users_window;
    enter_window_fullscreen(*window);
    turn.set_changed(true);
  }
  // The web view is hidden, then the mpv child is fitted and focused; input forwarding is posted
  // to the UI thread rather than run here.
  if (record.webview_hwnd != 0) platform::show_window(record.webview_hwnd, false);
  fit_child_to_parent(record.parent_hwnd, record.mpv_hwnd);
  focus_child(record.parent_hwnd, record.mpv_hwnd);
  app->run_on_ui_thread(
      [parent = record.parent_hwnd, mpv = record.mpv_hwnd] { install_input_forwarding(parent, mpv); });
  install_back_button_channel(app, window, state);
  record.is_fullscreen = true;
  co_return Result<void>{};
}

asio::awaitable<Result<void>> exit_fullscreen_to_preview(platform::AppHandle app, platform::WindowPtr window,
                                                         state::AppState state) {
  auto slot = co_await state.process->lock();
  if (auto refused = embedded_player_refusal(*slot)) co_return fail(*refused);
  state::MpvProcess& record = **slot;
  // Without a stored rectangle there is nowhere to return, so the exit fails before changing
  // anything.
  if (!record.viewport) co_return fail("No preview viewport stored");

  // FORWARD_TARGET is cleared before the forwarding removal is posted to the UI thread.
  FORWARD_TARGET.store(0);
  app->run_on_ui_thread([parent = record.parent_hwnd] { remove_input_forwarding(parent); });
  if (record.webview_hwnd != 0) platform::show_window(record.webview_hwnd, true);
  apply_viewport_rect(record.mpv_hwnd, *record.viewport);
  (void)co_await mpv::send_command(record.pipe_name, "hide-back-arrow");
  {
    WindowTurn turn = co_await window_turn(state.window);
    // The shared saved state wins and the record's copy is the fallback; resetting changed lets
    // the next enter capture afresh.
    restore_window_state(*window, turn.users_window().value_or(record.saved_window));
    turn.set_changed(false);
  }
  record.is_fullscreen = false;
  co_return Result<void>{};
}

asio::awaitable<Result<void>> exit_player_fullscreen_to_preview_inner(platform::AppHandle app,
                                                                      platform::WindowPtr window,
                                                                      state::AppState state) {
  co_return co_await exit_fullscreen_to_preview(std::move(app), std::move(window), std::move(state));
}

void install_back_button_channel(platform::AppHandle app, platform::WindowPtr window, state::AppState state) {
  auto [sender, receiver] = BackButtonChannel::make();
  {
    std::lock_guard lock(INPUT_EVENT_TX.mutex);
    INPUT_EVENT_TX.sender.reset();  // the previous listener ends once its queue is drained
    INPUT_EVENT_TX.sender.emplace(std::move(sender));
  }
  // The listener runs as its own task with the receiver, window and state by value.
  app->spawn_task(back_button_listener(app, std::move(receiver), std::move(window), std::move(state)));
}

asio::awaitable<void> back_button_listener(platform::AppHandle app, BackButtonChannel::Receiver receiver,
                                           platform::WindowPtr window, state::AppState state) {
  // The awaits stay out of the loop's condition: GCC 12 miscompiles that.
  for (;;) {
    // No message means no sender is left, so the listener ends; a failed exit is ignored and the
    // loop waits again.
    std::optional<BackButtonEvent> message = co_await receiver.receive();
    if (!message) co_return;
    (void)co_await exit_fullscreen_to_preview(app, window, state);
  }
}

}  // namespace orvanta::commands::player
