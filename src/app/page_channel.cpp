#include "app/page_channel.h"

#include <atomic>
#include <optional>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/access_check.h"
#include "config/url_pattern.h"
#include "log.h"

namespace orvanta::app {
namespace {

constexpr const char* LOG_TARGET = "orvanta_desktop::app::page_channel";

std::string error_text(std::string_view message) { return nlohmann::json(message).dump(); }

// One call's answer: the first counts, and a call dropped without one is
// rejected.
class PendingAnswer {
 public:
  explicit PendingAnswer(SendAnswer send) : send_(std::move(send)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { answer(false, error_text("the command ended without an answer")); }

  void answer(bool ok, const std::string& json_text) {
    if (answered_.exchange(true)) return;
    send_(PageChannel::envelope(ok, json_text));
  }

 private:
  SendAnswer send_;
  std::atomic<bool> answered_ = false;
};

// A call's {cmd, args}; nothing for a text that is not such an object.
struct Decoded {
  std::string name;
  nlohmann::json args;
};

std::optional<Decoded> decode(std::string_view text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message["cmd"].is_string()) return std::nullopt;
  return Decoded{message["cmd"].get<std::string>(), std::move(message["args"])};
}

}  // namespace

// Everything of a call but its text.
struct PageChannel::Caller {
  platform::WindowPtr window;
  PageOrigin page;
  platform::AppHandle app;
  platform::Invocation::Answer answer;
};

struct PageChannel::Routes {
  Routes(config::AccessTables access, std::function<bool(platform::Invocation&)> program_commands,
         asio::any_io_executor runtime)
      : access(std::move(access)), program_commands(std::move(program_commands)), runtime(runtime),
        decoding(asio::make_strand(runtime)) {}

  config::AccessTables access;
  std::function<bool(platform::Invocation&)> program_commands;
  asio::any_io_executor runtime;
  asio::strand<asio::any_io_executor> decoding;
  // Calls handed to `decoding` and not yet dispatched. While there are any,
  // a new call queues behind them, however small: calls are dispatched in
  // the order they arrived.
  mutable std::atomic<std::size_t> decoding_calls = 0;

  // On the UI thread. Gives back what the handlers left of the call.
  std::optional<platform::Invocation> dispatch(std::optional<Decoded> decoded, Caller caller) const {
    if (!decoded) {
      caller.answer(false, error_text("malformed command call"));
      return std::nullopt;
    }
    platform::Invocation invocation(std::move(decoded->name), std::move(decoded->args), std::move(caller.window),
                                    std::move(caller.app), std::move(caller.answer));
    route(invocation, caller.page);
    return invocation;
  }

  void route(platform::Invocation& invocation, const PageOrigin& page) const {
    switch (handle_shell_command(invocation, access, page)) {
      case config::Access::Allowed:
      case config::Access::Refused:
        return;
      case config::Access::ProgramCommandRefused:
        return refuse_program_command(invocation, page);
      case config::Access::ProgramCommand:
        break;
    }
    refused_origin.reset();
    if (program_commands && program_commands(invocation)) return;
    invocation.reject(fmt::format("Command {} not found", invocation.command()));
  }

  // Logged once for a run of refused calls from one origin, so a page that
  // keeps calling cannot flood the log.
  void refuse_program_command(platform::Invocation& invocation, const PageOrigin& page) const {
    std::string origin = config::page_origin(page.url);
    if (origin != refused_origin) {
      log::logger(LOG_TARGET)
          ->warn("Refusing the program's commands from {}: neither a page of the service nor a local page", origin);
      refused_origin = std::move(origin);
    }
    invocation.reject(config::program_refusal_text(invocation.command(), page.url));
  }

  // The origin whose refusal was logged last; cleared by a call from a page
  // that may call the program's commands. Touched on the UI thread only.
  mutable std::optional<std::string> refused_origin;
};

PageChannel::PageChannel(config::AccessTables access, std::function<bool(platform::Invocation&)> program_commands,
                         asio::any_io_executor runtime)
    : routes_(std::make_shared<Routes>(std::move(access), std::move(program_commands), runtime)) {}

std::string PageChannel::envelope(bool ok, std::string_view json_text) {
  return fmt::format(R"({{"ok":{},"value":{}}})", ok ? "true" : "false", json_text);
}

void PageChannel::refuse(const SendAnswer& send, std::string_view reason) { send(envelope(false, error_text(reason))); }

void PageChannel::take(std::string text, platform::WindowPtr window, PageOrigin page, platform::AppHandle app,
                       SendAnswer send) const {
  auto pending = std::make_shared<PendingAnswer>(std::move(send));
  Caller caller{std::move(window), std::move(page), std::move(app),
                [pending](bool ok, const std::string& json_text) { pending->answer(ok, json_text); }};
  if (text.size() > MAX_CALL_BYTES) return caller.answer(false, error_text("command call too large"));
  if (text.size() <= MAX_INLINE_CALL_BYTES && routes_->decoding_calls.load() == 0) {
    routes_->dispatch(decode(text), std::move(caller));
    return;
  }
  ++routes_->decoding_calls;
  asio::post(routes_->decoding, [routes = routes_, caller = std::move(caller), text = std::move(text)]() mutable {
    auto decoded = decode(text);
    std::string().swap(text);
    auto app = caller.app;
    app->run_on_ui_thread([routes, decoded = std::move(decoded), caller = std::move(caller)]() mutable {
      auto leftover = routes->dispatch(std::move(decoded), std::move(caller));
      --routes->decoding_calls;
      // What the handlers left of a large call may be large: freed off the UI thread.
      asio::post(routes->runtime, [leftover = std::move(leftover)] {});
    });
  });
}

}  // namespace orvanta::app
