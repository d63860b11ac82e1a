#include "app/page_channel.h"

#include <atomic>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvanta::app {

struct PageChannel::Routes {
  config::AccessTables access;
  std::function<bool(platform::Invocation&)> program_commands;
  asio::any_io_executor runtime;
  asio::strand<asio::any_io_executor> decoding;

  void dispatch(platform::Invocation& invocation, const PageOrigin& page) const {
    if (handle_shell_command(invocation, access, page)) return;
    if (program_commands && program_commands(invocation)) return;
    invocation.reject(fmt::format("Command {} not found", invocation.command()));
  }
};

namespace {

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

}  // namespace

PageChannel::PageChannel(config::AccessTables access, std::function<bool(platform::Invocation&)> program_commands,
                         asio::any_io_executor runtime)
    : routes_(std::make_shared<Routes>(
          Routes{std::move(access), std::move(program_commands), runtime, asio::make_strand(runtime)})) {}

std::string PageChannel::envelope(bool ok, std::string_view json_text) {
  return fmt::format(R"({{"ok":{},"value":{}}})", ok ? "true" : "false", json_text);
}

void PageChannel::refuse(const SendAnswer& send, std::string_view reason) { send(envelope(false, error_text(reason))); }

void PageChannel::take(std::string text, platform::WindowPtr window, PageOrigin page, platform::AppHandle app,
                       SendAnswer send) const {
  auto pending = std::make_shared<PendingAnswer>(std::move(send));
  platform::Invocation::Answer answer = [pending](bool ok, const std::string& json_text) {
    pending->answer(ok, json_text);
  };
  if (text.size() > MAX_CALL_BYTES) return answer(false, error_text("command call too large"));
  asio::post(routes_->decoding, [routes = routes_, window = std::move(window), page = std::move(page),
                                 app = std::move(app), text = std::move(text), answer = std::move(answer)]() mutable {
    auto message = nlohmann::json::parse(text, nullptr, false);
    std::string().swap(text);
    if (!message.is_object() || !message["cmd"].is_string()) {
      return answer(false, error_text("malformed command call"));
    }
    std::string name = message["cmd"].get<std::string>();
    nlohmann::json args = std::move(message["args"]);
    message = nullptr;
    app->run_on_ui_thread([routes, window, page, app, name, args = std::move(args), answer]() mutable {
      platform::Invocation invocation(name, std::move(args), window, app, answer);
      routes->dispatch(invocation, page);
      // What the handlers left of the call may be large: freed off the UI thread.
      asio::post(routes->runtime, [leftover = std::move(invocation)] {});
    });
  });
}

}  // namespace orvanta::app
