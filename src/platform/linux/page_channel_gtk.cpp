#include "platform/linux/page_channel_gtk.h"

#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/linux/asset_scheme_gtk.h"
#include "platform/linux/ui_thread_gtk.h"
#include "platform/random.h"

namespace orvanta::platform::linux_backend {
namespace {

// The page's one entry point to the command channel. Answers arrive as
// {"ok":bool,"value":json}; errors keep their JSON value (a string, or an
// object for the resolve commands). Only the top frame gets this script, and
// only a document of a page that may use the channel keeps it: the address
// is read before any page script runs, so a page of another origin never
// holds the key. Calls carry the process's call key, which stays in this
// closure, so a frame that posts to the handler directly cannot pass for the
// page. What it uses is taken before any page script runs.
constexpr const char* IPC_SCRIPT = R"JS((() => {
  const pages = @CHANNEL_PAGES@;
  const scheme = location.protocol.slice(0, -1);
  const host = location.hostname;
  const port = location.port;
  const covered = pages.every || (pages.local && scheme === pages.localScheme) ||
    pages.remote.some((page) => page.scheme === scheme && page.port === port &&
      (page.subdomains ? host.length > page.host.length + 1 && host.endsWith('.' + page.host) : host === page.host));
  if (!covered) return;
  const key = '@CALL_KEY@';
  const handler = window.webkit.messageHandlers.orvantaIpc;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const reject = Promise.reject.bind(Promise);
  const invoke = (name, args) => {
    let message;
    try {
      message = stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return reject(String(error));
    }
    return post(key + message).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  };
  Object.defineProperty(window, '__ORVANTA_IPC__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

constexpr std::size_t CALL_KEY_BYTES = 32;
constexpr const char* IPC_HANDLER = "orvantaIpc";
constexpr const char* NOT_THE_PAGE = "command calls are taken from the page's top frame only";

}  // namespace

std::string new_call_key() {
  std::uint8_t bytes[CALL_KEY_BYTES];
  random_bytes(bytes);
  std::string key;
  for (std::uint8_t byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

namespace {

// The pages of the channel as the script compares them with its document's
// address, in the parts of UrlPattern::matches.
std::string channel_pages_json(const config::ChannelPages& pages) {
  nlohmann::json remote = nlohmann::json::array();
  for (const config::UrlPattern& pattern : pages.remote) {
    remote.push_back({{"scheme", pattern.scheme()},
                      {"host", pattern.host()},
                      {"subdomains", pattern.subdomains()},
                      {"port", pattern.port()}});
  }
  return nlohmann::json{{"every", pages.every_page},
                        {"local", pages.local_pages},
                        {"localScheme", ASSET_SCHEME},
                        {"remote", std::move(remote)}}
      .dump();
}

std::string ipc_script(const std::string& call_key, const config::ChannelPages& pages) {
  std::string script = IPC_SCRIPT;
  auto fill = [&script](const std::string& placeholder, const std::string& value) {
    script.replace(script.find(placeholder), placeholder.size(), value);
  };
  fill("@CHANNEL_PAGES@", channel_pages_json(pages));
  fill("@CALL_KEY@", call_key);
  return script;
}

// Whether a call starts with the key; takes the same time wherever it differs.
bool carries_key(std::string_view call, std::string_view key) {
  if (call.size() < key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(call[i] ^ key[i]);
  return difference == 0;
}

// The reply object of one message and the JavaScript context the answer is
// made in: touched and released on the UI thread only.
class ReplyTarget {
 public:
  ReplyTarget(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  void deliver(const std::string& answer) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), answer.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
};

// The answer function for one message; answers may come from any thread.
app::SendAnswer answer_to(WebKitScriptMessageReply* reply, JSCValue* message) {
  std::shared_ptr<ReplyTarget> target(new ReplyTarget(reply, jsc_value_get_context(message)), [](ReplyTarget* target) {
    // Once the UI thread has closed nothing may touch it: it is left.
    if (on_ui_thread()) {
      delete target;
    } else {
      post([target] { delete target; });
    }
  });
  return [target](const std::string& answer) { post([target, answer] { target->deliver(answer); }); };
}

// The document the web view shows: its address once its load has
// committed. A call comes from the document shown, never from one the web
// view is still loading (through a redirect, say). UI thread only.
struct ShownPage {
  std::string url;
  bool local = false;
};

struct Binding {
  std::shared_ptr<ShownPage> shown;
  std::string call_key;
  TakeCall take;
};

void on_message(Binding& binding, JSCValue* message, WebKitScriptMessageReply* reply) {
  app::SendAnswer send = answer_to(reply, message);
  if (!jsc_value_is_string(message)) return app::PageChannel::refuse(send, "malformed command call");
  GCharsPtr raw(jsc_value_to_string(message));
  const std::string_view whole = raw.get();
  if (!carries_key(whole, binding.call_key)) return app::PageChannel::refuse(send, NOT_THE_PAGE);
  std::string text(whole.substr(binding.call_key.size()));
  raw.reset();
  // The document that sent the call, not one the web view is on its way to.
  app::PageOrigin page{binding.shown->url, binding.shown->local};
  binding.take(std::move(text), std::move(page), std::move(send));
}

}  // namespace

GObjectPtr<WebKitUserContentManager> page_channel_content(const std::string& call_key,
                                                           const config::ChannelPages& pages) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(ipc_script(call_key, pages).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), IPC_HANDLER, nullptr);
  return content;
}

void connect_page_channel(WebKitUserContentManager* content, WebKitWebView* view, std::string call_key,
                          TakeCall take) {
  auto shown = std::make_shared<ShownPage>();
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(view);
        auto& page = **static_cast<std::shared_ptr<ShownPage>*>(data);
        page.url = uri != nullptr ? uri : "";
        page.local = is_asset_address(uri);
      }),
      new std::shared_ptr<ShownPage>(shown),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ShownPage>*>(data); }, GConnectFlags(0));
  auto* binding = new Binding{std::move(shown), std::move(call_key), std::move(take)};
  const std::string signal = fmt::format("script-message-with-reply-received::{}", IPC_HANDLER);
  g_signal_connect_data(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        on_message(*static_cast<Binding*>(data), message, reply);
        return TRUE;
      }),
      binding,
      [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
      GConnectFlags(0));
}

}  // namespace orvanta::platform::linux_backend
