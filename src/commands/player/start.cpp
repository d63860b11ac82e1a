#include "commands/player/start.h"

#include <fmt/format.h>

#include "commands/player/fullscreen.h"
#include "commands/player/placement.h"
#include "commands/player/input_forwarding.h"
#include "commands/player/log_targets.h"
#include "commands/player/watch.h"
#include "commands/player/window_lookup.h"
#include "log.h"
#include "mpv/config.h"
#include "mpv/ipc.h"
#include "mpv/process.h"
#include "platform/native_windows.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "runtime/sleep.h"

namespace orvanta::commands::player {
namespace {

using platform::NativeWindow;

std::string hex(NativeWindow window) { return fmt::format("{:#x}", window); }

std::string temp_file(const std::string& name) {
  auto dir = platform::temp_dir();
  return dir ? (*dir / name).string() : name;
}

// The main window is about to be covered by mpv: its children are clipped,
// its background black, and the web view hidden.
void prepare_main_window(NativeWindow parent, NativeWindow webview_hwnd) {
  if (platform::prepare_parent_for_full_window_player(parent).clip_children_added) {
    log::logger(NATIVE_WINDOWS_LOG_TARGET)->info("Added WS_CLIPCHILDREN to parent {}", hex(parent));
  }
  log::logger(PLAYER_LOG_TARGET)->info("Hiding WebView {} before embedded mpv spawn", hex(webview_hwnd));
  platform::show_window(webview_hwnd, false);
}

// When the embedded player's log tells of an unreachable stream: the
// message, also stored as the last error.
asio::awaitable<std::optional<std::string>> stream_failure(const state::AppState& state,
                                                           const std::string& embedded_log_path) {
  if (!is_stream_error(embedded_log_path)) co_return std::nullopt;
  std::string message =
      fmt::format("Error de conexion al stream: {}", read_log_tail(embedded_log_path, STREAM_ERROR_TAIL_LINES));
  log::logger(PLAYER_LOG_TARGET)->error("{}", message);
  co_await set_last_error(state, message);
  co_return message;
}

// mpv's window among the main window's children, or 0 when mpv shows none
// in time or ends first.
asio::awaitable<NativeWindow> search_mpv_window(NativeWindow parent, NativeWindow webview_hwnd,
                                                std::uint32_t process_id, platform::ChildProcess& child) {
  log::logger(PLAYER_LOG_TARGET)
      ->info("Searching for mpv child window: parent={}, webview={}, mpv_pid={}", hex(parent), hex(webview_hwnd),
             process_id);
  for (int attempt = 1; attempt <= CHILD_SEARCH_ATTEMPTS; ++attempt) {
    co_await runtime::async_sleep(CHILD_SEARCH_INTERVAL);
    if (NativeWindow found = find_mpv_child_window(parent, webview_hwnd, process_id); found != 0) {
      log::logger(PLAYER_LOG_TARGET)
          ->info("Found mpv child {} on attempt {} ({}ms)", hex(found), attempt,
                 attempt * CHILD_SEARCH_INTERVAL.count());
      co_return found;
    }
    if (auto status = child.try_wait(); status && *status) {
      log::logger(PLAYER_LOG_TARGET)
          ->warn("mpv exited during child window search: {}", platform::exit_status_text(**status));
      co_return 0;
    }
    if (attempt % 10 == 0) {
      log::logger(PLAYER_LOG_TARGET)->info("Waiting for mpv child window (attempt {}/50)", attempt);
    }
  }
  co_return 0;
}

// Whether mpv answers its IPC pipe within the probes.
asio::awaitable<bool> wait_until_ready(const std::string& pipe_name) {
  for (int probe = 1; probe <= READY_PROBE_ATTEMPTS; ++probe) {
    co_await runtime::async_sleep(READY_PROBE_INTERVAL);
    auto reply = co_await mpv::send_command(pipe_name, "get-property", "pause");
    if (reply) co_return true;
  }
  co_return false;
}

}  // namespace

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::string make_pipe_name() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(bytes);
  return PIPE_NAME_PREFIX + uuid_v4_text(bytes);
}

asio::awaitable<Result<void>> start_player(platform::AppHandle app, platform::WindowPtr window, state::AppState state,
                                           stream::ResolvedStream stream, std::string content_id, std::string title,
                                           std::optional<ViewportInput> viewport, bool fullscreen) {
  // 1. Stop the previous player. A replaced embedded player's watch task
  // puts the main window back once the slot is free; the new start waits for
  // that, so that it captures and changes the restored window.
  std::vector<std::string> restorations = pending_restorations();
  co_await mpv::kill_current(state);
  co_await wait_for_restorations(std::move(restorations), RESTORATION_WAIT_LIMIT);

  // 2-4. The player's name, the main window and the mode.
  const std::string pipe_name = make_pipe_name();
  const std::optional<NativeWindow> parent = get_window_handle(*window);
  std::optional<state::ViewportRect> rect;
  bool is_fullscreen = false;
  if (viewport) {
    rect = scale_viewport(*viewport, window->scale_factor().value_or(1.0));
  } else {
    is_fullscreen = fullscreen && parent.has_value();
  }
  const bool live_profile = viewport.has_value() || is_fullscreen;

  // 5-7. The main window's state, then its changes.
  const state::SavedWindowState saved = capture_window_state(*window);
  if (is_fullscreen && !saved.was_fullscreen) enter_window_fullscreen(*window);
  const NativeWindow webview_hwnd = parent ? platform::first_child(*parent) : 0;
  if (parent && !viewport && webview_hwnd != 0) prepare_main_window(*parent, webview_hwnd);
  auto show_webview = [webview_hwnd] {
    if (webview_hwnd != 0) platform::show_window(webview_hwnd, true);
  };

  // 8. mpv, inside the main window whenever there is one.
  const mpv::PlayerPaths paths = mpv::platform_player_paths();
  auto spawn = [&](std::optional<NativeWindow> wid) {
    std::optional<std::intptr_t> wid_arg;
    if (wid) wid_arg = static_cast<std::intptr_t>(*wid);
    return mpv::spawn_mpv(paths, mpv::build_mpv_args(stream.url, title, pipe_name, paths, wid_arg, live_profile,
                                                     wid.has_value()));
  };
  std::optional<NativeWindow> wid;
  if (parent) wid = platform::player_parent_window(*parent);
  auto spawned = spawn(wid);
  if (!spawned) {
    show_webview();
    log::logger(PLAYER_LOG_TARGET)->error("mpv spawn failed for content_id={}: {}", content_id, spawned.error());
    co_await set_last_error(state, fmt::format("mpv spawn failed: {}", spawned.error()));
    co_return fail(spawned.error());
  }
  platform::ChildProcess child = std::move(*spawned);

  // 9.
  std::uint32_t process_id = child.id();
  const std::string embedded_log_path = temp_file(pipe_name + "-embedded.log");
  bool embedded = parent.has_value();

  // 10. Does mpv survive its first moments?
  co_await runtime::async_sleep(EARLY_EXIT_CHECK_DELAY);
  auto early = child.try_wait();
  if (!early) {
    show_webview();
    co_return fail(fmt::format("Failed to read mpv process state: {}", early.error()));
  }
  if (!*early) {
    log::logger(PLAYER_LOG_TARGET)->info("mpv still running after 300ms (pid={}, embedded={})", process_id, embedded);
  } else if (!embedded) {
    show_webview();
    std::string text = fmt::format("mpv exited immediately: {}", platform::exit_status_text(**early));
    co_await set_last_error(state, text);
    co_return fail(text);
  } else {
    log::logger(PLAYER_LOG_TARGET)
        ->warn("Embedded mpv exited early for content_id={} status={}", content_id,
               platform::exit_status_debug(**early));
    show_webview();
    auto message = co_await stream_failure(state, embedded_log_path);
    if (message) co_return fail(*message);
    log::logger(PLAYER_LOG_TARGET)->info("Not a stream error \u2014 retrying as standalone");
    auto standalone = spawn(std::nullopt);
    if (!standalone) co_return fail(fmt::format("Embedded and standalone mpv failed: {}", standalone.error()));
    child = std::move(*standalone);
    process_id = child.id();
    embedded = false;
  }

  // 11-13. mpv's window inside the main window, placed for the mode.
  NativeWindow mpv_hwnd = 0;
  if (embedded) {
    mpv_hwnd = co_await search_mpv_window(*parent, webview_hwnd, process_id, child);
    if (mpv_hwnd != 0 && rect) {
      // A replaced start that never got ready may have left the page hidden.
      show_webview();
      apply_viewport_rect(mpv_hwnd, *rect);
      (void)co_await mpv::send_command(pipe_name, "hide-back-arrow");
    } else if (mpv_hwnd != 0) {
      fit_child_to_parent(*parent, mpv_hwnd);
      focus_child(*parent, mpv_hwnd);
      app->run_on_ui_thread([parent = *parent, mpv_hwnd] { install_input_forwarding(parent, mpv_hwnd); });
      install_back_button_channel(app, window, state);
    } else {
      log::logger(PLAYER_LOG_TARGET)->warn("Embedded mpv did not expose a child window for content_id={}", content_id);
      (void)child.start_kill();
      (void)co_await child.wait();
      show_webview();
      auto message = co_await stream_failure(state, embedded_log_path);
      if (message) co_return fail(*message);
      log::logger(PLAYER_LOG_TARGET)->info("Not a stream error \u2014 falling back to standalone");
      auto standalone = spawn(std::nullopt);
      if (!standalone) {
        co_return fail(
            fmt::format("Embedded window not detected and standalone fallback failed: {}", standalone.error()));
      }
      child = std::move(*standalone);
      embedded = false;
    }
  }

  // 14-15. The record goes into the slot, displacing an overlapping start's.
  log::logger(PLAYER_LOG_TARGET)
      ->info("mpv spawned (mode={}, pipe={})", embedded ? "embedded" : "standalone", pipe_name);
  state::MpvProcess record{.child = std::move(child),
                           .pipe_name = pipe_name,
                           .content_id = content_id,
                           .title = title,
                           .log_path = embedded_log_path,
                           .parent_hwnd = parent.value_or(0),
                           .webview_hwnd = webview_hwnd,
                           .mpv_hwnd = mpv_hwnd,
                           .viewport = rect,
                           .saved_window = saved,
                           .is_fullscreen = is_fullscreen};
  if (!embedded) {
    record.log_path = temp_file(pipe_name + ".log");
    record.mpv_hwnd = 0;
  }
  {
    auto slot = co_await state.process->lock();
    if (*slot) {
      (void)(*slot)->child.start_kill();
      (void)co_await (*slot)->child.wait();
      slot->reset();
    }
    slot->emplace(std::move(record));
  }

  // 16-17. Ready: the watch task follows the player from here.
  const bool ready = co_await wait_until_ready(pipe_name);
  if (ready) {
    if (embedded) {
      EmbeddedWatch watch{pipe_name, app, window, webview_hwnd, parent.value_or(0), saved};
      app->spawn_task(watch_embedded_player(state.process, state.last_error, std::move(watch),
                                            PendingRestoration(pipe_name)));
    } else {
      app->spawn_task(watch_standalone_player(state.process, state.last_error, pipe_name));
    }
    co_return Result<void>{};
  }

  // 18. Never answered: take back our own record, unless someone else has.
  constexpr const char* NOT_READY = "mpv did not become ready (ipc timeout)";
  {
    auto slot = co_await state.process->lock();
    if (*slot && (*slot)->pipe_name == pipe_name) {
      state::MpvProcess record = std::move(**slot);
      slot->reset();
      (void)record.child.start_kill();
      (void)co_await record.child.wait();
      show_webview();
      const std::string tail = read_log_tail(record.log_path, NOT_READY_TAIL_LINES);
      std::string text = NOT_READY;
      if (!tail.empty()) text = fmt::format("mpv ipc timeout; log: {}", tail);
      co_await set_last_error(state, std::move(text));
    } else {
      co_await set_last_error(state, NOT_READY);
    }
  }
  co_return fail(NOT_READY);
}

}  // namespace orvanta::commands::player
