// Page-to-program round trips: the client's get_app_info (answered by the
// dispatcher) and a task-dispatched command, beside a bare WebKit
// script-message echo measured the same way in the same run (the floor).
//
// Run: ./build/bench/ipc-roundtrip-bench   (starts its own Xvfb and demo service)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "e2e/harness.h"

namespace {

constexpr const char* ECHO_PAGE = R"HTML(<!DOCTYPE html><html><body><script>
const measure = async (count) => {
  const times = [];
  const started = performance.now();
  for (let i = 0; i < count; i += 1) {
    const t = performance.now();
    await window.webkit.messageHandlers.echo.postMessage('{"cmd":"get_app_info","args":{}}');
    times.push(performance.now() - t);
  }
  const total = performance.now() - started;
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(count / 2)], p99: times[Math.floor(count * 0.99)], mean: total / count };
};
measure(1000).then((r) => window.webkit.messageHandlers.result.postMessage(JSON.stringify(r)));
</script></body></html>)HTML";

struct EchoRun {
  std::string result;
};

// The floor: a web view whose handler answers every message with itself.
std::string measure_bare_echo(const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  auto* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "result");
  EchoRun run;
  g_signal_connect(content, "script-message-with-reply-received::echo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(content, "script-message-received::result",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     static_cast<EchoRun*>(data)->result = text;
                     g_free(text);
                     gtk_main_quit();
                   }),
                   &run);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, ECHO_PAGE, "http://localhost/");
  gtk_main();
  gtk_widget_destroy(window);
  return run.result;
}

void print_row(const char* name, const nlohmann::json& figures) {
  std::printf("%-28s median %8.3f ms   p99 %8.3f ms   mean %8.3f ms\n", name, figures.value("median", 0.0),
              figures.value("p99", 0.0), figures.value("mean", 0.0));
}

}  // namespace

int main() {
  e2e::Session session("bench");
  auto figures = session.service.report("bench", std::chrono::minutes(5));
  if (!figures) {
    std::fprintf(stderr, "the page reported no figures\n%s\n", session.client.log().c_str());
    return 1;
  }
  auto floor = nlohmann::json::parse(measure_bare_echo(session.display.name()), nullptr, false);
  std::printf("1,000 round trips from the page each (the page's clock may count whole milliseconds;\n"
              "the mean is the total time over 1,000):\n");
  print_row("get_app_info", (*figures)["appInfo"]);
  print_row("task-dispatched command", (*figures)["task"]);
  print_row("bare WebKit echo (floor)", floor);
  return 0;
}
