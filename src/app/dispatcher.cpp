/*
 * Routes page commands by exact name to coroutine bodies. Each body reads its arguments through
 * CommandArgs, calls the player or stream code and turns the result into a CommandOutcome.
 * get_app_info is answered at once on the calling thread. Any other listed name moves the
 * invocation into shared ownership and spawns run_command on the app, which awaits the body and
 * then resolves or rejects the invocation with the outcome's JSON text.
 */
#include "app/dispatcher.h"

#include <array>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/command_args.h"
#include "commands/command_outcome.h"
#include "commands/player/control.h"
#include "commands/player/fullscreen.h"
#include "commands/player/play.h"
#include "commands/stream.h"
#include "log.h"
#include "platform/system.h"
#include "state.h"

namespace orvanta::app {
namespace {

using commands::CommandOutcome;
using platform::Invocation;
namespace player = commands::player;

// Reported as the version field of get_app_info.
constexpr const char* VERSION = "1.0.1";
constexpr const char* DISPATCH_LOG_TARGET = "orvanta_desktop::app::dispatcher";

// Each command reads its inputs in order (non-page inputs first; they cannot
// fail), then runs its body.
using CommandTask = asio::awaitable<CommandOutcome> (*)(Invocation&);

// Looks up the shared AppState through the app handle on each call, so bodies hold no state of
// their own.
state::AppState app_state(const Invocation& call) { return call.app()->state<state::AppState>(); }

// A successful void result becomes the default outcome, which resolves the page with the text
// null.
CommandOutcome outcome_of(const Result<void>& result) {
  return result ? CommandOutcome{} : CommandOutcome::error(result.error());
}

asio::awaitable<CommandOutcome> play_vod(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto vod_id = args.required_text("vodId");
  auto title = args.required_text("title");
  auto stream_type = args.optional_text("streamType");
  auto stream_ext = args.optional_text("streamExt");
  auto series_id = args.optional_text("seriesId");
  // Every key is read before this check, so the error names the first bad key. If both vodId and
  // title are missing, the message names only vodId.
  if (args.failed()) co_return args.failure();
  co_return outcome_of(co_await player::play_vod_inner(call.app(), call.window(), app_state(call), std::move(vod_id),
                                                       std::move(title), std::move(stream_type),
                                                       std::move(stream_ext), std::move(series_id)));
}

asio::awaitable<CommandOutcome> play_channel(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto stream_id = args.required_text("streamId");
  auto title = args.required_text("title");
  auto viewport = args.optional_viewport("viewport");
  if (args.failed()) co_return args.failure();
  co_return outcome_of(co_await player::play_channel_inner(call.app(), call.window(), app_state(call),
                                                           std::move(stream_id), std::move(title), viewport));
}

asio::awaitable<CommandOutcome> play_channel_fullscreen(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto stream_id = args.required_text("streamId");
  auto title = args.required_text("title");
  if (args.failed()) co_return args.failure();
  co_return outcome_of(co_await player::play_channel_fullscreen(call.app(), call.window(), app_state(call),
                                                                std::move(stream_id), std::move(title)));
}

asio::awaitable<CommandOutcome> player_command(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto command = args.required_text("command");
  auto value = args.optional_text("value");
  if (args.failed()) co_return args.failure();
  // Any text the player hands back is sent as JSON, and an error string becomes a rejection.
  auto answer = co_await player::player_command(app_state(call), std::move(command), std::move(value));
  if (!answer) co_return CommandOutcome::error(answer.error());
  co_return CommandOutcome::success(*answer);
}

asio::awaitable<CommandOutcome> stop_player(Invocation& call) {
  // This command has no failure path and always resolves with null.
  co_await player::stop_player(app_state(call));
  co_return CommandOutcome{};
}

asio::awaitable<CommandOutcome> get_player_status(Invocation& call) {
  auto status = co_await player::get_player_status(app_state(call));
  // The status text is used as the outcome's JSON as it is, without being dumped by success().
  co_return CommandOutcome{true, player::player_status_json(status)};
}

asio::awaitable<CommandOutcome> get_episode_selection(Invocation&) {
  auto selection = player::get_episode_selection();
  if (!selection) co_return CommandOutcome::error(selection.error());
  // Three answers are possible: an error rejects, an empty selection resolves with null, and a
  // present one is dumped as JSON.
  if (!*selection) co_return CommandOutcome{};
  co_return CommandOutcome::success(**selection);
}

asio::awaitable<CommandOutcome> set_player_viewport(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto viewport = args.required_viewport("viewport");
  if (args.failed()) co_return args.failure();
  co_return outcome_of(co_await player::set_player_viewport(call.window(), app_state(call), viewport));
}

asio::awaitable<CommandOutcome> enter_player_fullscreen(Invocation& call) {
  co_return outcome_of(co_await player::enter_player_fullscreen(call.app(), call.window(), app_state(call)));
}

asio::awaitable<CommandOutcome> exit_player_fullscreen_to_preview(Invocation& call) {
  co_return outcome_of(
      co_await player::exit_player_fullscreen_to_preview_inner(call.app(), call.window(), app_state(call)));
}

asio::awaitable<CommandOutcome> resolve_stream(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto vod_id = args.required_text("vodId");
  auto stream_type = args.optional_text("streamType");
  auto stream_ext = args.optional_text("streamExt");
  auto series_id = args.optional_text("seriesId");
  if (args.failed()) co_return args.failure();
  // The stream command builds its own CommandOutcome, so it is returned without conversion.
  co_return co_await commands::stream::resolve_stream_command(call.window(), std::move(vod_id), std::move(stream_type),
                                                              std::move(stream_ext), std::move(series_id));
}

asio::awaitable<CommandOutcome> resolve_channel_stream(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto stream_id = args.required_text("streamId");
  if (args.failed()) co_return args.failure();
  co_return co_await commands::stream::resolve_channel_stream_command(call.window(), std::move(stream_id));
}

struct CommandEntry {
  std::string_view name;
  CommandTask task;
};

// Scanned in order by exact name. The declared size must match the number of entries. get_app_info
// is absent because dispatch_command answers it directly.
constexpr std::array<CommandEntry, 12> TASK_COMMANDS = {{
    {"play_vod", play_vod},
    {"play_channel", play_channel},
    {"play_channel_fullscreen", play_channel_fullscreen},
    {"player_command", player_command},
    {"stop_player", stop_player},
    {"get_player_status", get_player_status},
    {"get_episode_selection", get_episode_selection},
    {"set_player_viewport", set_player_viewport},
    {"enter_player_fullscreen", enter_player_fullscreen},
    {"exit_player_fullscreen_to_preview", exit_player_fullscreen_to_preview},
    {"resolve_stream", resolve_stream},
    {"resolve_channel_stream", resolve_channel_stream},
}};

// A body that throws still answers the page, and says why in the log.
asio::awaitable<void> run_command(CommandTask task, std::shared_ptr<Invocation> call) {
  CommandOutcome outcome;
  try {
    // The shared_ptr keeps the invocation alive across every suspension until it has been resolved
    // or rejected.
    outcome = co_await task(*call);
  } catch (const std::exception& error) {
    log::logger(DISPATCH_LOG_TARGET)->error("Command {} failed: {}", call->command(), error.what());
    // The page gets only a generic message, and the exception's text goes to the log.
    outcome = CommandOutcome::error(fmt::format("Command {} failed", call->command()));
  }
  // The outcome's text is passed through unchanged, and ok alone picks which of the two answers is
  // used.
  if (outcome.ok) {
    call->resolve_json(outcome.json_text);
  } else {
    call->reject_json(outcome.json_text);
  }
}

}  // namespace

// ordered_json keeps insertion order, so the keys are written as version, platform, arch.
std::string app_info_json() {
  nlohmann::ordered_json info;
  info["version"] = VERSION;
  info["platform"] = platform::os_name();
  info["arch"] = platform::arch_name();
  return info.dump();
}

bool dispatch_command(Invocation& invocation) {
  const std::string& name = invocation.command();
  if (name == "get_app_info") {
    invocation.resolve_json(app_info_json());
    return true;
  }
  for (const auto& entry : TASK_COMMANDS) {
    if (entry.name != name) continue;
    // The caller's invocation is moved from after this, so it must not be answered or used once
    // true is returned.
    auto call = std::make_shared<Invocation>(std::move(invocation));
    // The app handle is taken before call is moved into run_command's arguments, after which call
    // is empty.
    auto app = call->app();
    app->spawn_task(run_command(entry.task, std::move(call)));
    return true;
  }
  // Returning false lets the caller deal with a name that matches no command.
  return false;
}

}  // namespace orvanta::app
