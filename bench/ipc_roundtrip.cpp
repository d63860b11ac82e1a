// Page-to-program round trips: the client's get_app_info (answered by the
// dispatcher) and a task-dispatched command, beside a bare WebKit
// script-message echo measured the same way (the floor). Between the two, the
// same web view answers the client's own call format at once (a keyed JSON
// call in, an {"ok","value"} envelope out): what the format costs, apart from
// the client. They take turns over several rounds in one run, so that a
// machine busy for a while weighs on all; the median of the per-round ratios
// is the figure to compare. Every page makes its calls untimed first, so that
// no figure carries a start-up.
//
// Run: tests/e2e/own-network ./build/bench/ipc-roundtrip-bench [ROUNDS]
// (starts its own Xvfb and demo service on port 3000; default 5 rounds)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/dispatcher.h"
#include "app/page_channel.h"
#include "e2e/harness.h"

namespace {

// CALL is replaced by the call each page makes.
constexpr const char* ECHO_PAGE = R"HTML(<!DOCTYPE html><html><body><script>
const echo = window.webkit.messageHandlers.echo;
const bare = () => echo.postMessage('{"cmd":"get_app_info","args":{}}');
// As the client's page script calls: its key (32 bytes in hex) before the
// JSON call, and the envelope parsed from the answer.
const key = '0'.repeat(64);
const post = echo.postMessage.bind(echo);
const keyed = () => post(key + JSON.stringify({ cmd: 'get_app_info', args: {} })).then((reply) => {
  const answer = JSON.parse(reply);
  if (answer.ok) return answer.value;
  throw answer.value;
});
const call = CALL;
const measure = async (count) => {
  const times = [];
  const started = performance.now();
  for (let i = 0; i < count; i += 1) {
    const t = performance.now();
    await call();
    times.push(performance.now() - t);
  }
  const total = performance.now() - started;
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(count / 2)], p99: times[Math.floor(count * 0.99)], mean: total / count };
};
measure(600).then(() => measure(1000)).then((r) => window.webkit.messageHandlers.result.postMessage(JSON.stringify(r)));
</script></body></html>)HTML";

struct EchoRun {
  std::string result;
};

enum class CallFormat { Bare, Client };

constexpr std::size_t CALL_KEY_CHARS = 64;

// Answers a call in the client's format as the client's dispatcher would,
// with no hop: the key dropped, the call decoded, the envelope made.
JSCValue* answer_in_client_format(JSCValue* call) {
  char* text = jsc_value_to_string(call);
  const std::string_view whole = text;
  auto decoded = nlohmann::json::parse(whole.substr(std::min(CALL_KEY_CHARS, whole.size())), nullptr, false);
  g_free(text);
  const bool ok = decoded.is_object() && decoded.value("cmd", "") == "get_app_info";
  const std::string answer =
      orvanta::app::PageChannel::envelope(ok, ok ? orvanta::app::app_info_json() : R"("malformed command call")");
  return jsc_value_new_string(jsc_value_get_context(call), answer.c_str());
}

// A web view whose handler answers every call at once: with the message
// itself (the floor), or in the client's format.
std::string measure_echo(const std::string& display, CallFormat format) {
  ::setenv("DISPLAY", display.c_str(), 1);
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  auto* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "result");
  EchoRun run;
  g_signal_connect(content, "script-message-with-reply-received::echo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     if (*static_cast<const CallFormat*>(data) == CallFormat::Bare) {
                       webkit_script_message_reply_return_value(reply, value);
                     } else {
                       JSCValue* answer = answer_in_client_format(value);
                       webkit_script_message_reply_return_value(reply, answer);
                       g_object_unref(answer);
                     }
                     return TRUE;
                   }),
                   &format);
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
  std::string page = ECHO_PAGE;
  const std::string placeholder = "CALL;";
  page.replace(page.find(placeholder), placeholder.size(), format == CallFormat::Bare ? "bare;" : "keyed;");
  webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
  gtk_main();
  gtk_widget_destroy(window);
  return run.result;
}

void print_row(const char* name, const nlohmann::json& figures) {
  std::printf("  %-26s median %8.3f ms   p99 %8.3f ms   mean %8.3f ms\n", name, figures.value("median", 0.0),
              figures.value("p99", 0.0), figures.value("mean", 0.0));
}

// The figures of the page's bench report number `round` (counted from 0).
std::optional<nlohmann::json> bench_report(e2e::DemoService& service, std::size_t round) {
  std::optional<nlohmann::json> found;
  e2e::wait_until([&] {
    std::size_t seen = 0;
    for (const auto& entry : service.reports()) {
      if (entry.is_object() && entry.value("name", "") == "bench" && seen++ == round) found = entry["value"];
    }
    return found.has_value();
  }, std::chrono::minutes(5));
  return found;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Of the means: the page's clock may count whole milliseconds, which leaves
// the medians at 0 or 1, while the mean is the total over 1,000 calls.
double ratio(const nlohmann::json& client, const nlohmann::json& floor) {
  return client.value("mean", 0.0) / std::max(floor.value("mean", 0.0), 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::stoul(argv[1]) : 5;
  e2e::TempDir dir;
  e2e::Display display(dir.path());
  ::setenv("DISPLAY", display.name().c_str(), 1);
  e2e::DemoService service(dir.path(), "bench");

  std::vector<double> app_info_ratios, task_ratios, format_ratios, app_info_over_format;
  std::printf("1,000 round trips from the page each (the page's clock may count whole milliseconds;\n"
              "the mean is the total time over 1,000); the client and the echoes take turns:\n");
  for (std::size_t round = 0; round < rounds; ++round) {
    std::optional<nlohmann::json> figures;
    {
      e2e::Client client(dir.path(), display.name());
      figures = bench_report(service, round);
      if (!figures) {
        std::fprintf(stderr, "the page reported no figures in round %zu\n%s\n", round + 1, client.log().c_str());
        return 1;
      }
    }  // the client has ended before the echoes are measured
    auto floor = nlohmann::json::parse(measure_echo(display.name(), CallFormat::Bare), nullptr, false);
    auto format = nlohmann::json::parse(measure_echo(display.name(), CallFormat::Client), nullptr, false);
    app_info_ratios.push_back(ratio((*figures)["appInfo"], floor));
    task_ratios.push_back(ratio((*figures)["task"], floor));
    format_ratios.push_back(ratio(format, floor));
    app_info_over_format.push_back(ratio((*figures)["appInfo"], format));
    std::printf("round %zu:\n", round + 1);
    print_row("get_app_info", (*figures)["appInfo"]);
    print_row("task-dispatched command", (*figures)["task"]);
    print_row("client's format, echoed", format);
    print_row("bare WebKit echo (floor)", floor);
    std::printf("  %-26s get_app_info %.2fx   task-dispatched %.2fx   format echoed %.2fx\n",
                "mean over the floor's", app_info_ratios.back(), task_ratios.back(), format_ratios.back());
  }
  std::printf("median of the %zu per-round ratios of the means to the floor's: get_app_info %.2fx, "
              "task-dispatched command %.2fx, the client's format echoed %.2fx;\n"
              "and of get_app_info to the client's format echoed: %.2fx\n",
              rounds, median(app_info_ratios), median(task_ratios), median(format_ratios),
              median(app_info_over_format));
  return 0;
}
