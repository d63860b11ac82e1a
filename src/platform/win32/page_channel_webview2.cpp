#include "platform/win32/page_channel_webview2.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "log.h"
#include "platform/win32/asset_server_webview2.h"
#include "platform/win32/ui_thread_win32.h"

namespace orvanta::platform::win32 {
namespace {

const std::string TARGET = "orvanta_desktop::platform::page_channel";

// The page's one entry point to the command channel. The web view runs the
// script in every frame's documents: it does nothing outside the top one,
// and frames' own messages never reach the web view's handler. Answers come
// back as {"id":N,"ok":bool,"value":json}; errors keep their JSON value.
// What it uses is taken before any page script runs.
constexpr const wchar_t* IPC_SCRIPT = LR"JS((() => {
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const reject = Promise.reject.bind(Promise);
  const PromiseType = Promise;
  const pending = Object.create(null);
  let next = 0;
  listen('message', (event) => {
    if (typeof event.data !== 'string') return;
    let answer;
    try {
      answer = parse(event.data);
    } catch (error) {
      return;
    }
    if (answer === null || typeof answer !== 'object') return;
    const call = pending[answer.id];
    if (call === undefined) return;
    delete pending[answer.id];
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.value);
  });
  const invoke = (name, args) => {
    const id = ++next;
    let message;
    try {
      message = stringify({ id, cmd: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return reject(String(error));
    }
    return new PromiseType((resolve, fail) => {
      pending[id] = { resolve, reject: fail };
      post(message);
    });
  };
  Object.defineProperty(window, '__ORVANTA_IPC__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

constexpr std::string_view ID_PREFIX = R"({"id":)";

// The call's id, from a text that starts {"id":N, as the script sends it.
std::optional<std::uint64_t> call_id(std::string_view text) {
  if (!text.starts_with(ID_PREFIX)) return std::nullopt;
  text.remove_prefix(ID_PREFIX.size());
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ',') {
    return std::nullopt;
  }
  return id;
}

// {"id":N,...} around the core's {"ok":bool,"value":json}.
std::string answer_text(std::uint64_t id, const std::string& envelope) {
  return fmt::format(R"({{"id":{},{})", id, std::string_view(envelope).substr(1));
}

// The web view and the count of documents it has committed: touched on the
// UI thread only. An answer goes to the document its call came from, or
// nowhere once that document is gone.
struct Binding {
  ComPtr<ICoreWebView2> webview;
  std::uint64_t documents = 0;
  TakeCall take;
};

app::SendAnswer answer_to(std::shared_ptr<Binding> binding, std::uint64_t id) {
  const std::uint64_t document = binding->documents;
  return [binding, id, document](const std::string& envelope) {
    post([binding, id, document, text = answer_text(id, envelope)] {
      if (binding->documents != document) {
        log::logger(TARGET)->debug("Dropping the answer to call {}: its document is gone", id);
        return;
      }
      binding->webview->PostWebMessageAsString(to_wide(text).c_str());
    });
  };
}

void on_message(const std::shared_ptr<Binding>& binding, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) {
    CoTaskMemFree(raw);
    return;
  }
  std::string text = take_text(raw);
  auto id = call_id(text);
  if (!id) {
    log::logger(TARGET)->debug("dropping a page message that is no command call");
    return;
  }
  // The address of the document that sent the call, not of one the web
  // view may be loading since.
  LPWSTR source = nullptr;
  std::string url = SUCCEEDED(args->get_Source(&source)) ? take_text(source) : std::string();
  app::PageOrigin page{url, is_asset_address(url)};
  binding->take(std::move(text), std::move(page), answer_to(binding, *id));
}

}  // namespace

Result<void> connect_page_channel(ICoreWebView2* webview, TakeCall take, std::function<void()> added) {
  auto binding = std::make_shared<Binding>();
  binding->webview = webview;
  binding->take = std::move(take);

  EventRegistrationToken token{};
  auto on_content = make_handler<ICoreWebView2ContentLoadingEventHandler>(
      IID_ICoreWebView2ContentLoadingEventHandler,
      [binding](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        ++binding->documents;
        return S_OK;
      });
  if (HRESULT result = webview->add_ContentLoading(on_content.Get(), &token); FAILED(result)) {
    return fail(fmt::format("cannot follow the web view's documents: {}", hresult_text(result)));
  }
  auto on_call = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [binding](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        on_message(binding, args);
        return S_OK;
      });
  if (HRESULT result = webview->add_WebMessageReceived(on_call.Get(), &token); FAILED(result)) {
    return fail(fmt::format("cannot take the page's calls: {}", hresult_text(result)));
  }
  auto on_added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [added = std::move(added)](HRESULT result, LPCWSTR) -> HRESULT {
        if (FAILED(result)) {
          log::logger(TARGET)->error("cannot give pages the command channel: {}", hresult_text(result));
        }
        if (added) added();
        return S_OK;
      });
  if (HRESULT result = webview->AddScriptToExecuteOnDocumentCreated(IPC_SCRIPT, on_added.Get()); FAILED(result)) {
    return fail(fmt::format("cannot give pages the command channel: {}", hresult_text(result)));
  }
  return {};
}

}  // namespace orvanta::platform::win32
