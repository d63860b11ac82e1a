/*
 * Checks each page call against the access tables and runs the granted ones from a fixed table of
 * name-to-handler entries. An allowed invocation is moved into shared ownership and run as an app
 * task, or inline when no app is left. run looks the handler up, then resolves the call with the
 * handler's JSON or rejects it with its error text. Program-command verdicts are returned without
 * touching the invocation, so the caller routes them.
 */
#include "app/shell_commands.h"

#include <memory>

#include <fmt/format.h>

#include "config/access_check.h"
#include "config/app_context.h"
#include "config/command_keys.h"
#include "platform/desktop.h"

namespace orvanta::app {
namespace {

using platform::Invocation;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Window;

using Reply = Result<nlohmann::json>;
using Handler = Reply (*)(Invocation&);

// Each identity answer is the plain JSON string of one built-in identity field.
Reply app_version(Invocation&) { return config::built_in_identity().version; }
Reply app_name(Invocation&) { return config::built_in_identity().product_name; }
Reply app_identifier(Invocation&) { return config::built_in_identity().identifier; }

// The first start-up argument of the program's scheme, or null.
Reply deep_link_current(Invocation& call) {
  // Without an app there are no process arguments to look at, so the answer is null.
  if (!call.app()) return nlohmann::json(nullptr);
  const auto& args = call.app()->process_args();
  const std::string prefix = std::string(config::URL_SCHEME) + ":";
  // The scan starts at index 1, and the colon is part of the prefix: for a scheme s, the argument
  // "s:open" matches while "sopen" does not.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].starts_with(prefix)) return args[i];
  return nlohmann::json(nullptr);
}

// Gives null when args is not an object, the key is absent or its value is JSON null, so handlers
// treat an explicit null like a missing argument.
const nlohmann::json* arg(const Invocation& call, const char* key) {
  if (!call.args().is_object()) return nullptr;
  auto found = call.args().find(key);
  return found == call.args().end() || found->is_null() ? nullptr : &*found;
}

// An application event raised by the page: the program's listeners get
// its payload as JSON text.
Reply event_emit(Invocation& call) {
  const auto* event = arg(call, "event");
  if (event == nullptr || !event->is_string()) return fail("event.emit needs the event's name as the string `event`");
  if (!call.app()) return fail("the application is gone");
  const auto* payload = arg(call, "payload");
  // A missing payload is sent as the text null, so listeners get JSON text either way.
  call.app()->emit(event->get<std::string>(), payload != nullptr ? payload->dump() : "null");
  return nlohmann::json(nullptr);
}

Reply shell_open(Invocation& call) {
  const auto* path = arg(call, "path");
  if (path == nullptr || !path->is_string()) return fail("shell.open needs the link to open as the string `path`");
  // Any non-null `with` argument is refused, whatever program it names.
  if (arg(call, "with") != nullptr) return fail("shell.open opens links with the desktop's own program only");
  const auto link = path->get<std::string>();
  // The prefix check runs before the platform call; a failed open is passed on as the platform's
  // error text.
  if (!is_openable_link(link)) return fail(fmt::format("shell.open opens only mail, telephone and web links, not `{}`", link));
  if (auto opened = platform::open_link(link); !opened) return fail(opened.error());
  return nlohmann::json(nullptr);
}

// No scope names a program, so nothing may be started.
Reply shell_spawn(Invocation& call) {
  const auto* program = arg(call, "program");
  // A missing or non-string program leaves the name empty; every path through this handler ends in
  // an error.
  const std::string name = program != nullptr && program->is_string() ? program->get<std::string>() : "";
  return fail(fmt::format("No shell scope allows the program `{}`: no process was started", name));
}

// Only the plug-in's own children may be ended, and it has started none.
Reply shell_kill(Invocation& call) {
  const auto* pid = arg(call, "pid");
  // Only the argument's type is checked: every integer pid gets the same refusal, written as JSON.
  if (pid == nullptr || !pid->is_number_integer()) return fail("shell.kill needs the process id as the integer `pid`");
  return fail(fmt::format("Process {} is not a child of the shell: nothing was ended", pid->dump()));
}

// One overload per value type the window queries return, chosen by the type of the dereferenced
// result.
nlohmann::json to_json(double value) { return value; }
nlohmann::json to_json(bool value) { return value; }
nlohmann::json to_json(const std::string& value) { return value; }
nlohmann::json to_json(PhysicalPosition value) { return {{"x", value.x}, {"y", value.y}}; }
nlohmann::json to_json(PhysicalSize value) { return {{"width", value.width}, {"height", value.height}}; }

// A query of the calling window, answered by the shell on the UI thread.
template <auto QUERY>
Reply window_query(Invocation& call) {
  if (!call.window()) return fail("the calling window is gone");
  // QUERY is a Window member-function pointer; a failed result rejects the call with its error.
  auto value = ((*call.window()).*QUERY)();
  if (!value) return fail(value.error());
  return to_json(*value);
}

struct ShellCommand {
  std::string_view key;
  Handler run;
};

// The granted commands this shell carries out; every other granted one
// answers that it is not supported.
constexpr ShellCommand COMMANDS[] = {
    {"app.version", app_version},
    {"app.name", app_name},
    {"app.identifier", app_identifier},
    {"deep_link.get_current", deep_link_current},
    {"event.emit", event_emit},
    {config::SHELL_OPEN, shell_open},
    {config::SHELL_SPAWN, shell_spawn},
    {config::SHELL_KILL, shell_kill},
    {"window.scale_factor", window_query<&Window::scale_factor>},
    {"window.inner_position", window_query<&Window::inner_position>},
    {"window.outer_position", window_query<&Window::outer_position>},
    {"window.inner_size", window_query<&Window::inner_size>},
    {"window.outer_size", window_query<&Window::outer_size>},
    {"window.is_fullscreen", window_query<&Window::is_fullscreen>},
    {"window.is_minimized", window_query<&Window::is_minimized>},
    {"window.is_maximized", window_query<&Window::is_maximized>},
    {"window.is_focused", window_query<&Window::is_focused>},
    {"window.is_decorated", window_query<&Window::is_decorated>},
    {"window.is_resizable", window_query<&Window::is_resizable>},
    {"window.is_visible", window_query<&Window::is_visible>},
    {"window.title", window_query<&Window::title>},
};

// A linear scan of the table; an unknown key gives null, which run turns into a not-supported
// rejection.
Handler handler_for(std::string_view key) {
  for (const auto& command : COMMANDS)
    if (command.key == key) return command.run;
  return nullptr;
}

void run(Invocation& call) {
  const Handler handler = handler_for(call.command());
  if (handler == nullptr) {
    call.reject(fmt::format("Command {} is not supported by this shell", call.command()));
    return;
  }
  // A value resolves the call and an error rejects it.
  auto reply = handler(call);
  if (reply) {
    call.resolve(*reply);
  } else {
    call.reject(reply.error());
  }
}

// The shared pointer keeps the invocation alive until the task has run, after handle_shell_command
// has returned.
asio::awaitable<void> run_task(std::shared_ptr<Invocation> call) {
  run(*call);
  co_return;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_openable_link(std::string_view link) {
  constexpr std::string_view PREFIXES[] = {"mailto:", "tel:", "http://", "https://"};
  for (const auto prefix : PREFIXES) {
    if (!link.starts_with(prefix)) continue;
    // A word character, then at least one more character on the same line.
    const auto rest = link.substr(prefix.size());
    return rest.size() >= 2 && is_word_char(rest[0]) && rest[1] != '\n';
  }
  return false;
}

config::Access handle_shell_command(Invocation& invocation, const config::AccessTables& tables,
                                    const PageOrigin& page) {
  // One web view per window: the web view carries its window's label.
  const std::string label = invocation.window() ? invocation.window()->label() : std::string();
  // Without a window the label is empty, and the same label fills both the window and web view
  // fields.
  const config::CallSite site{
      .command = invocation.command(),
      .window_label = label,
      .webview_label = label,
      .page_url = page.url,
      .local_page = page.local,
  };
  // Only Allowed falls through; a refusal is rejected here, and program-command verdicts are
  // returned untouched.
  const config::Access verdict = config::check_access(tables, site);
  switch (verdict) {
    case config::Access::ProgramCommand:
    case config::Access::ProgramCommandRefused:
      return verdict;
    case config::Access::Refused:
      invocation.reject(config::refusal_text(invocation.command()));
      return verdict;
    case config::Access::Allowed:
      break;
  }
  // Window queries wait for the UI thread, which is the caller's thread.
  auto call = std::make_shared<Invocation>(std::move(invocation));
  // After this move the caller's invocation is moved-from; with an app the call runs as a spawned
  // task, otherwise at once.
  if (auto app = call->app()) {
    app->spawn_task(run_task(call));
  } else {
    run(*call);
  }
  return verdict;
}

}  // namespace orvanta::app
