#include "commands/player/start.h"

#include <fmt/format.h>

#include "commands/player/fullscreen.h"
#include "commands/player/placement.h"
#include "commands/player/requests.h"
#include "commands/player/input_forwarding.h"
#include "commands/player/log_targets.h"
#include "commands/player/watch.h"
#include "commands/player/window_hold.h"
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

// This start's mpv from its spawn until its record is stored. It is kept in
// the shared state, where the exit stop ends it when the program ends first;
// the start then finds it gone.
class UnrecordedPlayer {
 public:
  UnrecordedPlayer(std::shared_ptr<state::UnrecordedPlayers> players, std::string pipe_name)
      : players_(std::move(players)), pipe_name_(std::move(pipe_name)) {}
  UnrecordedPlayer(const UnrecordedPlayer&) = delete;
  UnrecordedPlayer& operator=(const UnrecordedPlayer&) = delete;
  // Forgets the entry; a process still in it is not ended.
  ~UnrecordedPlayer() {
    std::lock_guard lock(players_->mutex);
    players_->children.erase(pipe_name_);
  }

  // Starts mpv in place of this start's previous one. Refused once the
  // program is ending, so that nothing outlives the exit stop.
  Result<void> spawn(const mpv::PlayerPaths& paths, const std::vector<std::string>& args) {
    std::lock_guard lock(players_->mutex);
    if (players_->closed) return fail(PROGRAM_ENDING);
    auto child = mpv::spawn_mpv(paths, args);
    if (!child) return fail(child.error());
    process_id_ = child->id();
    players_->children.insert_or_assign(pipe_name_, std::move(*child));
    return {};
  }

  std::uint32_t process_id() const { return process_id_; }

  Result<std::optional<platform::ExitStatus>> try_wait() {
    std::lock_guard lock(players_->mutex);
    auto found = players_->children.find(pipe_name_);
    if (found == players_->children.end()) return fail(PROGRAM_ENDING);
    return found->second.try_wait();
  }

  // Terminates mpv and awaits its exit; every outcome is ignored.
  asio::awaitable<void> terminate() {
    if (std::optional<platform::ChildProcess> child = take()) {
      (void)child->start_kill();
      (void)co_await child->wait();
    }
  }

  // The process, for the record; nothing when the exit stop has taken it.
  std::optional<platform::ChildProcess> take() {
    std::lock_guard lock(players_->mutex);
    auto node = players_->children.extract(pipe_name_);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  }

 private:
  static constexpr const char* PROGRAM_ENDING = "the program is ending";
  std::shared_ptr<state::UnrecordedPlayers> players_;
  std::string pipe_name_;
  std::uint32_t process_id_ = 0;
};

// What a start has settled before it spawns mpv.
struct Launch {
  platform::AppHandle app;
  platform::WindowPtr window;
  state::AppState state;
  PlayTicket ticket;
  std::string url;
  std::string content_id;
  std::string title;
  std::string pipe_name;
  std::optional<NativeWindow> parent{};
  NativeWindow webview_hwnd = 0;
  std::optional<state::ViewportRect> rect{};
  bool is_fullscreen = false;
  bool live_profile = false;
  state::SavedWindowState saved{};  // the window as the user had it
  NativeWindow forwarded_to = 0;  // mpv's window, once input goes there
  mpv::PlayerPaths paths = mpv::platform_player_paths();

  // Why this start must give way, once a newer play or a stop has come.
  std::optional<std::string> gone() const { return overtaken(*state.requests, ticket); }
};

void show_webview(NativeWindow webview_hwnd) {
  if (webview_hwnd != 0) platform::show_window(webview_hwnd, true);
}

// mpv inside the main window (`wid`) or in its own window, under the start's
// pipe name.
Result<void> spawn(const Launch& start, UnrecordedPlayer& player, std::optional<NativeWindow> wid) {
  std::optional<std::intptr_t> wid_arg;
  if (wid) wid_arg = static_cast<std::intptr_t>(*wid);
  return player.spawn(start.paths, mpv::build_mpv_args(start.url, start.title, start.pipe_name, start.paths, wid_arg,
                                                       start.live_profile, wid.has_value()));
}

// The first check of a fresh mpv: its exit status when it is gone already.
asio::awaitable<Result<std::optional<platform::ExitStatus>>> early_exit(UnrecordedPlayer& player, bool embedded) {
  co_await runtime::async_sleep(EARLY_EXIT_CHECK_DELAY);
  auto status = player.try_wait();
  if (!status) co_return fail(fmt::format("Failed to read mpv process state: {}", status.error()));
  if (!*status) {
    log::logger(PLAYER_LOG_TARGET)
        ->info("mpv still running after 300ms (pid={}, embedded={})", player.process_id(), embedded);
  }
  co_return *status;
}

// A standalone mpv has to survive its first moments; its exit is the
// start's error, also kept as the last error.
asio::awaitable<Result<void>> standalone_survives(const Launch& start, UnrecordedPlayer& player) {
  auto status = co_await early_exit(player, false);
  if (!status) co_return fail(status.error());
  if (!*status) co_return Result<void>{};
  std::string text = fmt::format("mpv exited immediately: {}", platform::exit_status_text(**status));
  co_await set_last_error(start.state, text);
  co_return fail(std::move(text));
}

// The fallback to mpv's own window under the same pipe name, checked like a
// first start. `spawn_failure` words the error of a spawn that fails.
asio::awaitable<Result<void>> start_standalone(const Launch& start, UnrecordedPlayer& player,
                                               std::string_view spawn_failure) {
  if (auto spawned = spawn(start, player, std::nullopt); !spawned) {
    co_return fail(fmt::format(fmt::runtime(spawn_failure), spawned.error()));
  }
  co_return co_await standalone_survives(start, player);
}

// mpv's window among the main window's children, or 0 when mpv shows none
// in time, ends first or a newer request comes.
asio::awaitable<NativeWindow> search_mpv_window(const Launch& start, UnrecordedPlayer& player) {
  const NativeWindow parent = *start.parent;
  const NativeWindow webview_hwnd = start.webview_hwnd;
  const std::uint32_t process_id = player.process_id();
  log::logger(PLAYER_LOG_TARGET)
      ->info("Searching for mpv child window: parent={}, webview={}, mpv_pid={}", hex(parent), hex(webview_hwnd),
             process_id);
  for (int attempt = 1; attempt <= CHILD_SEARCH_ATTEMPTS; ++attempt) {
    co_await runtime::async_sleep(CHILD_SEARCH_INTERVAL);
    if (start.gone()) co_return 0;
    if (NativeWindow found = find_mpv_child_window(parent, webview_hwnd, process_id); found != 0) {
      log::logger(PLAYER_LOG_TARGET)
          ->info("Found mpv child {} on attempt {} ({}ms)", hex(found), attempt,
                 attempt * CHILD_SEARCH_INTERVAL.count());
      co_return found;
    }
    if (auto status = player.try_wait(); status && *status) {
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

// A start that ended without a player: its mpv no longer gets the main
// window's input (nor the back corner), and when no other start or player
// holds the window, the web view is shown and the window as the user had it
// put back if it was made fullscreen.
asio::awaitable<void> put_window_back(const Launch& start, WindowHold& hold) {
  if (start.forwarded_to != 0) stop_forwarding_to(*start.app, *start.parent, start.forwarded_to);
  std::optional<WindowTurn> last = co_await hold.let_go();
  if (!last) co_return;
  show_webview(start.webview_hwnd);
  if (last->changed() && last->users_window()) {
    restore_window_state(*start.window, *last->users_window());
    last->set_changed(false);
  }
}

// A standalone player needs nothing of the main window: the window as the
// user had it goes back if it is still changed and no one else holds it.
asio::awaitable<void> let_go_of_window(const Launch& start, WindowHold& hold) {
  std::optional<WindowTurn> last = co_await hold.let_go();
  if (last && last->changed() && last->users_window()) {
    restore_window_state(*start.window, *last->users_window());
    last->set_changed(false);
  }
}

// Whether the slot still holds this start's player and its mpv runs (or its
// state cannot be read). The lock is held only for the look.
asio::awaitable<bool> still_ours(const state::AppState& state, const std::string& pipe_name) {
  auto slot = co_await state.process->lock();
  if (!*slot || (*slot)->pipe_name != pipe_name) co_return false;
  auto status = (*slot)->child.try_wait();
  co_return !(status && *status);
}

// Whether mpv answers its IPC pipe within the probes. They end early once
// the player is gone (stopped, replaced or ended) or a newer request has come.
asio::awaitable<bool> wait_until_ready(const Launch& start) {
  const state::AppState& state = start.state;
  const std::string& pipe_name = start.pipe_name;
  for (int probe = 1; probe <= READY_PROBE_ATTEMPTS; ++probe) {
    co_await runtime::async_sleep(READY_PROBE_INTERVAL);
    if (start.gone()) co_return false;
    const bool ours = co_await still_ours(state, pipe_name);
    if (!ours) co_return false;
    auto reply = co_await mpv::send_command(pipe_name, "get-property", "pause");
    // An mpv that quits or dies during the probe closes its pipe, which
    // reads as an answer: it counts only from a player still this start's.
    if (reply) co_return co_await still_ours(state, pipe_name);
  }
  co_return false;
}

// This start's record, taken back from the slot when it is still there.
asio::awaitable<std::optional<state::MpvProcess>> take_own_record(const state::AppState& state,
                                                                  const std::string& pipe_name) {
  auto slot = co_await state.process->lock();
  if (!*slot || (*slot)->pipe_name != pipe_name) co_return std::nullopt;
  std::optional<state::MpvProcess> record = std::move(*slot);
  slot->reset();
  co_return record;
}

// Ends a start that a newer play or a stop has overtaken: its own mpv,
// recorded or not, and nothing else; the answer says why.
asio::awaitable<Result<void>> give_way(const Launch& start, UnrecordedPlayer& player, std::string why) {
  log::logger(PLAYER_LOG_TARGET)->info("Start of content_id={} ended: {}", start.content_id, why);
  co_await player.terminate();
  if (std::optional<state::MpvProcess> record = co_await take_own_record(start.state, start.pipe_name)) {
    (void)record->child.start_kill();
    (void)co_await record->child.wait();
  }
  co_return fail(std::move(why));
}

// The embedded attempt is given up for mpv's own window: the page shows
// again, and a window this start made fullscreen goes back as the user had
// it, since the standalone mpv covers the screen by itself. Nothing changes
// once a newer request has the window.
asio::awaitable<void> give_up_embedding(Launch& start, WindowHold& hold) {
  WindowTurn turn = co_await hold.turn();
  if (start.gone()) co_return;
  show_webview(start.webview_hwnd);
  if (turn.changed() && turn.users_window()) {
    restore_window_state(*start.window, *turn.users_window());
    turn.set_changed(false);
  }
  start.is_fullscreen = false;
}

// mpv's window placed for the mode, the page's input sent to it in the
// full-window modes; in the window's turn, unless a newer request has the
// window by now: then why.
asio::awaitable<std::optional<std::string>> place_player(Launch& start, WindowHold& hold, NativeWindow mpv_hwnd) {
  WindowTurn turn = co_await hold.turn();
  if (auto why = start.gone()) co_return why;
  const NativeWindow parent = *start.parent;
  if (start.rect) {
    // A replaced start that never got ready may have left the page hidden.
    show_webview(start.webview_hwnd);
    apply_viewport_rect(mpv_hwnd, *start.rect);
  } else {
    fit_child_to_parent(parent, mpv_hwnd);
    focus_child(parent, mpv_hwnd);
    start.app->run_on_ui_thread([parent, mpv_hwnd] { install_input_forwarding(parent, mpv_hwnd); });
    start.forwarded_to = mpv_hwnd;
    install_back_button_channel(start.app, start.window, start.state);
  }
  co_return std::nullopt;
}

// Steps from the spawn on: mpv started, placed, recorded and answering, or
// the start's error. A newer play or a stop ends the start at its next step.
asio::awaitable<Result<void>> launch(Launch& start, WindowHold& hold) {
  const state::AppState& state = start.state;
  UnrecordedPlayer player(state.unrecorded, start.pipe_name);

  // 8. mpv, inside the main window whenever there is one. Its parent window
  // lives as long as this mpv: this start holds it, then its record.
  std::optional<NativeWindow> wid;
  platform::PlayerParent player_parent;
  if (start.parent) {
    player_parent = platform::player_parent_window(*start.parent);
    wid = player_parent.window();
  }
  if (auto spawned = spawn(start, player, wid); !spawned) {
    log::logger(PLAYER_LOG_TARGET)
        ->error("mpv spawn failed for content_id={}: {}", start.content_id, spawned.error());
    co_await set_last_error(state, fmt::format("mpv spawn failed: {}", spawned.error()));
    co_return fail(spawned.error());
  }

  // 9.
  const std::string embedded_log_path = temp_file(start.pipe_name + "-embedded.log");
  bool embedded = start.parent.has_value();

  // 10. Does mpv survive its first moments?
  if (!embedded) {
    if (auto survived = co_await standalone_survives(start, player); !survived) co_return survived;
  } else {
    auto early = co_await early_exit(player, true);
    if (!early) co_return fail(early.error());
    if (*early) {
      log::logger(PLAYER_LOG_TARGET)
          ->warn("Embedded mpv exited early for content_id={} status={}", start.content_id,
                 platform::exit_status_debug(**early));
      if (auto why = start.gone()) co_return co_await give_way(start, player, *why);
      co_await give_up_embedding(start, hold);
      if (auto message = co_await stream_failure(state, embedded_log_path)) co_return fail(*message);
      log::logger(PLAYER_LOG_TARGET)->info("Not a stream error \u2014 retrying as standalone");
      auto standalone = co_await start_standalone(start, player, "Embedded and standalone mpv failed: {}");
      if (!standalone) co_return standalone;
      embedded = false;
    }
  }
  if (auto why = start.gone()) co_return co_await give_way(start, player, *why);

  // 11-13. mpv's window inside the main window, placed for the mode.
  NativeWindow mpv_hwnd = 0;
  if (embedded) {
    mpv_hwnd = co_await search_mpv_window(start, player);
    if (auto why = start.gone()) co_return co_await give_way(start, player, *why);
    if (mpv_hwnd != 0) {
      if (auto why = co_await place_player(start, hold, mpv_hwnd)) co_return co_await give_way(start, player, *why);
      if (start.rect) (void)co_await mpv::send_command(start.pipe_name, "hide-back-arrow");
    } else {
      log::logger(PLAYER_LOG_TARGET)
          ->warn("Embedded mpv did not expose a child window for content_id={}", start.content_id);
      co_await player.terminate();
      if (auto why = start.gone()) co_return co_await give_way(start, player, *why);
      co_await give_up_embedding(start, hold);
      if (auto message = co_await stream_failure(state, embedded_log_path)) co_return fail(*message);
      log::logger(PLAYER_LOG_TARGET)->info("Not a stream error \u2014 falling back to standalone");
      auto standalone = co_await start_standalone(start, player,
                                                  "Embedded window not detected and standalone fallback failed: {}");
      if (!standalone) co_return standalone;
      embedded = false;
      if (auto why = start.gone()) co_return co_await give_way(start, player, *why);
    }
  }

  // 14-15. The record goes into the slot, displacing an overlapping start's,
  // unless a newer request has come since.
  log::logger(PLAYER_LOG_TARGET)
      ->info("mpv spawned (mode={}, pipe={})", embedded ? "embedded" : "standalone", start.pipe_name);
  {
    auto slot = co_await state.process->lock();
    if (auto why = start.gone()) {
      slot.unlock();
      co_return co_await give_way(start, player, *why);
    }
    std::optional<platform::ChildProcess> child = player.take();
    if (!child) co_return fail("mpv was ended: the program is ending");
    const bool displaced = slot->has_value();
    if (displaced) {
      (void)(*slot)->child.start_kill();
      (void)co_await (*slot)->child.wait();
      slot->reset();
    }
    slot->emplace(state::MpvProcess{
        .child = std::move(*child),
        .pipe_name = start.pipe_name,
        .content_id = start.content_id,
        .title = start.title,
        .log_path = embedded ? embedded_log_path : temp_file(start.pipe_name + ".log"),
        .parent_hwnd = start.parent.value_or(0),
        .webview_hwnd = start.webview_hwnd,
        .mpv_hwnd = embedded ? mpv_hwnd : 0,
        .viewport = start.rect,
        .saved_window = start.saved,
        .is_fullscreen = start.is_fullscreen,
        .player_parent = embedded ? std::move(player_parent) : platform::PlayerParent{}});
    // The displaced start may have sent the window's input to its own mpv
    // after this one did: input follows the player in the slot.
    if (displaced && start.forwarded_to != 0) {
      start.app->run_on_ui_thread(
          [parent = *start.parent, mpv_hwnd] { install_input_forwarding(parent, mpv_hwnd); });
      install_back_button_channel(start.app, start.window, state);
    }
  }

  // 16-17. Ready: the watch task follows the player from here, an embedded
  // one holding the main window in place of this start.
  const bool ready = co_await wait_until_ready(start);
  if (auto why = start.gone()) co_return co_await give_way(start, player, *why);
  if (ready) {
    if (embedded) {
      EmbeddedWatch watch{start.pipe_name, start.app, start.window, start.webview_hwnd, start.parent.value_or(0),
                          mpv_hwnd, start.saved};
      start.app->spawn_task(
          watch_embedded_player(state.process, state.last_error, std::move(watch), std::move(hold)));
    } else {
      start.app->spawn_task(watch_standalone_player(state.process, state.last_error, start.pipe_name));
      co_await let_go_of_window(start, hold);
    }
    co_return Result<void>{};
  }

  // 18. Never answered: take back our own record, unless someone else has.
  constexpr const char* NOT_READY = "mpv did not become ready (ipc timeout)";
  {
    auto slot = co_await state.process->lock();
    if (*slot && (*slot)->pipe_name == start.pipe_name) {
      state::MpvProcess record = std::move(**slot);
      slot->reset();
      (void)record.child.start_kill();
      (void)co_await record.child.wait();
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

// Steps 1 to 7: the previous player stopped, the main window, the mode, the
// window as the user had it and this start's changes to it.
asio::awaitable<Result<void>> prepare(Launch& start, WindowHold& hold, const std::optional<ViewportInput>& viewport,
                                      bool fullscreen) {
  // 1. Stop the previous player, unless a newer request has come: the
  // player in the slot may be that request's by now.
  if (!start.gone()) co_await mpv::kill_current(start.state, [&start] { return !start.gone(); });

  // 3-4. The main window and the mode.
  platform::Window& window = *start.window;
  start.parent = get_window_handle(window);
  if (viewport) {
    start.rect = scale_viewport(*viewport, window.scale_factor().value_or(1.0));
  } else {
    start.is_fullscreen = fullscreen && start.parent.has_value();
  }
  start.live_profile = viewport.has_value() || start.is_fullscreen;
  start.webview_hwnd = start.parent ? platform::first_child(*start.parent) : 0;

  // 5-7. The main window as the user had it, then this start's changes,
  // in the window's turn. An overlapping start or a player may hold the
  // window already: when it has made the window fullscreen, its saved state
  // is the one to keep, and what it changed is this start's to undo or keep;
  // a window it has not changed is as the user has it now.
  WindowTurn turn = co_await hold.turn();
  if (auto why = start.gone()) co_return fail(*why);
  std::optional<state::SavedWindowState>& users_window = turn.users_window();
  if (!users_window || !turn.changed()) users_window = capture_window_state(window);
  start.saved = *users_window;
  if (start.is_fullscreen && !start.saved.was_fullscreen) {
    enter_window_fullscreen(window);
    turn.set_changed(true);
  } else if (!start.is_fullscreen && turn.changed()) {
    restore_window_state(window, start.saved);
    turn.set_changed(false);
  }
  if (start.parent && !viewport && start.webview_hwnd != 0) prepare_main_window(*start.parent, start.webview_hwnd);
  if (start.parent && viewport) show_webview(start.webview_hwnd);
  co_return Result<void>{};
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
                                           std::optional<ViewportInput> viewport, bool fullscreen,
                                           std::optional<PlayTicket> ticket) {
  // This start holds the main window from here on, so that the player it
  // replaces, or an older start, leaves the window to it.
  WindowHold hold(state.window);
  if (!ticket) ticket = take_play_ticket(*state.requests);
  claim_player(*state.requests, *ticket);
  Launch start{.app = app,
               .window = window,
               .state = state,
               .ticket = *ticket,
               .url = std::move(stream.url),
               .content_id = std::move(content_id),
               .title = std::move(title),
               .pipe_name = make_pipe_name()};  // 2.

  Result<void> outcome = co_await prepare(start, hold, viewport, fullscreen);
  if (outcome) outcome = co_await launch(start, hold);  // 8-18.
  if (!outcome) co_await put_window_back(start, hold);
  co_return outcome;
}

}  // namespace orvanta::commands::player
