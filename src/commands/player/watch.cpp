#include "commands/player/watch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/player/input_forwarding.h"
#include "commands/player/placement.h"
#include "commands/player/records.h"
#include "runtime/sleep.h"

namespace orvanta::commands::player {
namespace {

// The failure text of a player that ended, or whose end could not be read.
std::string failure_text(const state::MpvProcess& record, const Result<std::optional<platform::ExitStatus>>& status) {
  if (!status) return fmt::format("mpv try_wait failed: {}", status.error());
  return player_closed_text(**status, read_log_tail(record.log_path, WATCH_LOG_TAIL_LINES));
}

// The end of an embedded player: its mpv no longer gets the main window's
// input, and the window is put back unless a start holds it by now.
asio::awaitable<void> let_go_of_window(EmbeddedWatch& watch, WindowHold& hold) {
  std::optional<WindowTurn> last = co_await hold.let_go();
  if (last) {
    restore_main_window(watch.webview_hwnd, watch.parent_hwnd, watch.mpv_hwnd, *watch.app, *watch.window,
                        last->users_window().value_or(watch.saved));
  } else {
    stop_forwarding_to(*watch.app, watch.parent_hwnd, watch.mpv_hwnd);
  }
}

}  // namespace

std::string restore_preview_script(std::string_view content_id, std::string_view title) {
  nlohmann::ordered_json detail;
  detail["streamId"] = std::string(content_id);
  detail["title"] = std::string(title);
  return fmt::format("window.dispatchEvent(new CustomEvent('ov:restore-tv-preview', {{ detail: {} }}));",
                     detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string player_closed_text(const platform::ExitStatus& status, std::string_view tail) {
  if (tail.empty()) return fmt::format("mpv cerrado: {}", platform::exit_status_text(status));
  return fmt::format("mpv cerrado: {}; log: {}", platform::exit_status_text(status), tail);
}

asio::awaitable<void> watch_embedded_player(std::shared_ptr<state::ProcessSlot> process,
                                            std::shared_ptr<state::LastErrorSlot> last_error, EmbeddedWatch watch,
                                            WindowHold hold) {
  for (;;) {
    co_await runtime::async_sleep(EMBEDDED_WATCH_INTERVAL);
    auto slot = co_await process->lock();
    if (!*slot) {
      // Stopped by someone else.
      slot.unlock();
      co_await let_go_of_window(watch, hold);
      co_return;
    }
    state::MpvProcess& record = **slot;
    if (record.pipe_name != watch.pipe_name) {
      // Replaced by a newer player, which has the window now; the page's
      // input is not left going to the ended mpv.
      slot.unlock();
      stop_forwarding_to(*watch.app, watch.parent_hwnd, watch.mpv_hwnd);
      (void)co_await hold.let_go();
      co_return;
    }
    auto status = record.child.try_wait();
    if (status && !*status) continue;  // still running

    std::optional<std::string> page_event;
    if (record.is_fullscreen && record.viewport) page_event = restore_preview_script(record.content_id, record.title);
    std::string text = failure_text(record, status);

    auto error = co_await last_error->lock();
    *error = std::move(text);
    slot->reset();
    slot.unlock();
    co_await let_go_of_window(watch, hold);
    if (page_event) (void)watch.window->eval(*page_event);
    co_return;
  }
}

asio::awaitable<void> watch_standalone_player(std::shared_ptr<state::ProcessSlot> process,
                                              std::shared_ptr<state::LastErrorSlot> last_error,
                                              std::string pipe_name) {
  for (;;) {
    co_await runtime::async_sleep(STANDALONE_WATCH_INTERVAL);
    auto slot = co_await process->lock();
    if (!*slot || (*slot)->pipe_name != pipe_name) co_return;
    auto status = (*slot)->child.try_wait();
    if (status && !*status) continue;

    std::string text = failure_text(**slot, status);
    auto error = co_await last_error->lock();
    *error = std::move(text);
    slot->reset();
    error.unlock();
    co_return;  // the slot's guard goes last
  }
}

}  // namespace orvanta::commands::player
