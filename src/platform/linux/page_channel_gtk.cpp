#include "platform/linux/page_channel_gtk.h"

#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "platform/linux/asset_scheme_gtk.h"
#include "platform/linux/ui_thread_gtk.h"
#include "platform/random.h"

namespace orvanta::platform::linux_backend {
namespace {

// The page's one entry point to the command channel. Answers arrive as
// {"ok":bool,"value":json}; errors keep their JSON value (a string, or an
// object for the resolve commands). Only the top frame gets this script; its
// calls carry the process's call key, which stays in this closure, so a frame
// that posts to the handler directly cannot pass for the page. What it uses
// is taken before any page script runs.
constexpr const char* IPC_SCRIPT = R"JS((() => {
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

std::string ipc_script(const std::string& call_key) {
  std::string script = IPC_SCRIPT;
  const std::string placeholder = "@CALL_KEY@";
  script.replace(script.find(placeholder), placeholder.size(), call_key);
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

struct Binding {
  WebKitWebView* view;  // cleared by GTK when destroyed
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
  // The address the call came from, not one the page may have moved to since.
  const char* uri = binding.view != nullptr ? webkit_web_view_get_uri(binding.view) : nullptr;
  app::PageOrigin page{uri != nullptr ? uri : "", is_asset_address(uri)};
  binding.take(std::move(text), std::move(page), std::move(send));
}

}  // namespace

GObjectPtr<WebKitUserContentManager> page_channel_content(const std::string& call_key) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(ipc_script(call_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), IPC_HANDLER, nullptr);
  return content;
}

void connect_page_channel(WebKitUserContentManager* content, WebKitWebView* view, std::string call_key,
                          TakeCall take) {
  auto* binding = new Binding{view, std::move(call_key), std::move(take)};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&binding->view));
  const std::string signal = fmt::format("script-message-with-reply-received::{}", IPC_HANDLER);
  g_signal_connect_data(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        on_message(*static_cast<Binding*>(data), message, reply);
        return TRUE;
      }),
      binding,
      [](gpointer data, GClosure*) {
        auto* binding = static_cast<Binding*>(data);
        if (binding->view != nullptr) {
          g_object_remove_weak_pointer(G_OBJECT(binding->view), reinterpret_cast<gpointer*>(&binding->view));
        }
        delete binding;
      },
      GConnectFlags(0));
}

}  // namespace orvanta::platform::linux_backend
