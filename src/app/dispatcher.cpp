#include "app/dispatcher.h"

#include <array>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/command_args.h"
#include "app/command_outcome.h"
#include "commands/stream.h"
#include "state.h"

namespace orvanta::app {
namespace {

using platform::Invocation;

constexpr const char* VERSION = "1.0.1";

#if defined(_WIN32)
constexpr const char* PLATFORM = "windows";
#elif defined(__APPLE__)
constexpr const char* PLATFORM = "macos";
#else
constexpr const char* PLATFORM = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* ARCH = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* ARCH = "aarch64";
#else
constexpr const char* ARCH = "unknown";
#endif

// Until a command's body is part of the build.
CommandOutcome not_available(std::string_view command) {
  return CommandOutcome::error(std::string(command) + " is not available in this build");
}

// Each command reads its inputs in order (non-page inputs first; they cannot
// fail), then runs its body.
using CommandTask = asio::awaitable<CommandOutcome> (*)(Invocation&);

asio::awaitable<CommandOutcome> play_vod(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto vod_id = args.required_text("vodId");
  auto title = args.required_text("title");
  auto stream_type = args.optional_text("streamType");
  auto stream_ext = args.optional_text("streamExt");
  auto series_id = args.optional_text("seriesId");
  if (args.failed()) co_return args.failure();
  co_return not_available(call.command());
}

asio::awaitable<CommandOutcome> play_channel(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto stream_id = args.required_text("streamId");
  auto title = args.required_text("title");
  [[maybe_unused]] auto viewport = args.optional_viewport("viewport");
  if (args.failed()) co_return args.failure();
  co_return not_available(call.command());
}

asio::awaitable<CommandOutcome> play_channel_fullscreen(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto stream_id = args.required_text("streamId");
  auto title = args.required_text("title");
  if (args.failed()) co_return args.failure();
  co_return not_available(call.command());
}

asio::awaitable<CommandOutcome> player_command(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto command = args.required_text("command");
  auto value = args.optional_text("value");
  if (args.failed()) co_return args.failure();
  co_return not_available(call.command());
}

asio::awaitable<CommandOutcome> without_page_inputs(Invocation& call) {
  co_return not_available(call.command());
}

asio::awaitable<CommandOutcome> set_player_viewport(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  [[maybe_unused]] auto viewport = args.required_viewport("viewport");
  if (args.failed()) co_return args.failure();
  co_return not_available(call.command());
}

asio::awaitable<CommandOutcome> resolve_stream(Invocation& call) {
  CommandArgs args(call.command(), call.args());
  auto vod_id = args.required_text("vodId");
  auto stream_type = args.optional_text("streamType");
  auto stream_ext = args.optional_text("streamExt");
  auto series_id = args.optional_text("seriesId");
  if (args.failed()) co_return args.failure();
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

constexpr std::array<CommandEntry, 12> TASK_COMMANDS = {{
    {"play_vod", play_vod},
    {"play_channel", play_channel},
    {"play_channel_fullscreen", play_channel_fullscreen},
    {"player_command", player_command},
    {"stop_player", without_page_inputs},
    {"get_player_status", without_page_inputs},
    {"get_episode_selection", without_page_inputs},
    {"set_player_viewport", set_player_viewport},
    {"enter_player_fullscreen", without_page_inputs},
    {"exit_player_fullscreen_to_preview", without_page_inputs},
    {"resolve_stream", resolve_stream},
    {"resolve_channel_stream", resolve_channel_stream},
}};

asio::awaitable<void> run_command(CommandTask task, std::shared_ptr<Invocation> call) {
  CommandOutcome outcome = co_await task(*call);
  if (outcome.ok) {
    call->resolve_json(outcome.json_text);
  } else {
    call->reject_json(outcome.json_text);
  }
}

}  // namespace

std::string app_info_json() {
  nlohmann::ordered_json info;
  info["version"] = VERSION;
  info["platform"] = PLATFORM;
  info["arch"] = ARCH;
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
    auto call = std::make_shared<Invocation>(std::move(invocation));
    auto app = call->app();
    app->spawn_task(run_command(entry.task, std::move(call)));
    return true;
  }
  return false;
}

}  // namespace orvanta::app
