#include "commands/player/watch.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/player/placement.h"
#include "commands/player/records.h"
#include "runtime/sleep.h"

namespace orvanta::commands::player {
namespace {

struct Pending {
  std::mutex mutex;
  std::set<std::string> pipe_names;
};

Pending& pending() {
  static Pending instance;
  return instance;
}

bool any_pending(const std::vector<std::string>& pipe_names) {
  std::lock_guard lock(pending().mutex);
  return std::ranges::any_of(pipe_names, [](const std::string& name) { return pending().pipe_names.contains(name); });
}

constexpr std::chrono::milliseconds RESTORATION_POLL{10};

// The failure text of a player that ended, or whose end could not be read.
std::string failure_text(const state::MpvProcess& record, const Result<std::optional<platform::ExitStatus>>& status) {
  if (!status) return fmt::format("mpv try_wait failed: {}", status.error());
  return player_closed_text(**status, read_log_tail(record.log_path, WATCH_LOG_TAIL_LINES));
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

PendingRestoration::PendingRestoration(std::string pipe_name) : pipe_name_(std::move(pipe_name)) {
  std::lock_guard lock(pending().mutex);
  pending().pipe_names.insert(pipe_name_);
}

PendingRestoration::PendingRestoration(PendingRestoration&& other) noexcept
    : pipe_name_(std::exchange(other.pipe_name_, {})) {}

PendingRestoration::~PendingRestoration() {
  if (pipe_name_.empty()) return;
  std::lock_guard lock(pending().mutex);
  pending().pipe_names.erase(pipe_name_);
}

std::vector<std::string> pending_restorations() {
  std::lock_guard lock(pending().mutex);
  return {pending().pipe_names.begin(), pending().pipe_names.end()};
}

asio::awaitable<void> wait_for_restorations(std::vector<std::string> pipe_names, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (any_pending(pipe_names) && std::chrono::steady_clock::now() < deadline) {
    co_await runtime::async_sleep(RESTORATION_POLL);
  }
}

asio::awaitable<void> watch_embedded_player(std::shared_ptr<state::ProcessSlot> process,
                                            std::shared_ptr<state::LastErrorSlot> last_error, EmbeddedWatch watch,
                                            [[maybe_unused]] PendingRestoration pending) {
  auto restore = [&watch] {
    restore_main_window(watch.webview_hwnd, watch.parent_hwnd, *watch.app, *watch.window, watch.saved);
  };
  for (;;) {
    co_await runtime::async_sleep(EMBEDDED_WATCH_INTERVAL);
    auto slot = co_await process->lock();
    if (!*slot) {
      // Stopped by someone else.
      slot.unlock();
      restore();
      co_return;
    }
    state::MpvProcess& record = **slot;
    if (record.pipe_name != watch.pipe_name) co_return;  // replaced by a newer player
    auto status = record.child.try_wait();
    if (status && !*status) continue;  // still running

    std::optional<std::string> page_event;
    if (record.is_fullscreen && record.viewport) page_event = restore_preview_script(record.content_id, record.title);
    std::string text = failure_text(record, status);

    auto error = co_await last_error->lock();
    *error = std::move(text);
    slot->reset();
    slot.unlock();
    restore();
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
