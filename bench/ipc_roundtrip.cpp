// Page-to-program round trips: the client's get_app_info (answered by the
// dispatcher) and a task-dispatched command, beside a bare WebKit
// script-message echo measured the same way (the floor). Between the two, the
// same web view answers the client's own call format at once (a keyed JSON
// call in, an {"ok","value"} envelope out): what the format costs, apart from
// the client. They take turns over several rounds in one run, in another
// order each round, so that a machine busy for a while weighs on all; the
// median of the per-round ratios is the figure to compare. Every page first
// waits until its web view has settled after the load (WebKit stays busy for
// seconds after a page is ready), then makes its calls untimed once, so that
// no figure carries a start-up. Only means are printed: the page's clock may
// count whole milliseconds, too coarse for one call.
//
// Run: tests/e2e/own-network ./build/bench/ipc-roundtrip-bench [ROUNDS]
// (starts its own Xvfb and demo service on port 3000; default 6 rounds)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/dispatcher.h"
#include "app/page_channel.h"
#include "e2e/harness.h"
#include "process_cpu.h"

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
  const started = performance.now();
  for (let i = 0; i < count; i += 1) await call();
  return { mean: (performance.now() - started) / count };
};
// Called by the benchmark once the web view has settled.
const start = () => measure(600).then(() => measure(1000)).then((r) => window.webkit.messageHandlers.result.postMessage(JSON.stringify(r)));
</script></body></html>)HTML";

struct EchoRun {
  std::string result;
  double settled_s = 0;  // negative: never settled
};

// This process and its web processes: what the echo's web view costs.
double echo_cpu_ms() {
  return bench::tree_cpu_ms(::getpid(), [](const bench::ProcessCpu& p) { return p.name.rfind("WebKit", 0) == 0; });
}

enum class CallFormat { Bare, Client };

constexpr std::size_t CALL_KEY_CHARS = 64;
constexpr double SETTLE_DEADLINE_S = 30;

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
EchoRun measure_echo(const std::string& display, CallFormat format) {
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
  // Once loaded, the page is looked at every settling window until its web
  // view is quiet; then its calls start.
  struct Wait {
    WebKitWebView* view;
    EchoRun* run;
    std::optional<bench::Settling> settling;
  } wait{view, &run, std::nullopt};
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* wait = static_cast<Wait*>(data);
                     wait->settling.emplace(echo_cpu_ms);
                     g_timeout_add(bench::Settling::WINDOW.count(), +[](gpointer data) -> gboolean {
                       auto* wait = static_cast<Wait*>(data);
                       const bool settled = wait->settling->look();
                       if (!settled && wait->settling->seconds() < SETTLE_DEADLINE_S) return G_SOURCE_CONTINUE;
                       wait->run->settled_s = settled ? wait->settling->seconds() : -wait->settling->seconds();
                       webkit_web_view_evaluate_javascript(wait->view, "start()", -1, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
                       return G_SOURCE_REMOVE;
                     }, data);
                   }),
                   &wait);
  webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
  gtk_main();
  gtk_widget_destroy(window);
  return run;
}

void print_row(const char* name, const nlohmann::json& figures, double settled_s) {
  std::printf("  %-26s mean %7.3f ms   (", name, figures.value("mean", 0.0));
  if (settled_s >= 0) std::printf("settled %.1f s after the load)\n", settled_s);
  else std::printf("not settled within %.0f s of the load)\n", -settled_s);
}

// The value of the page's report `name` number `index` (counted from 0).
std::optional<nlohmann::json> nth_report(e2e::DemoService& service, const std::string& name, std::size_t index) {
  std::optional<nlohmann::json> found;
  e2e::wait_until([&] {
    std::size_t seen = 0;
    for (const auto& entry : service.reports()) {
      if (entry.is_object() && entry.value("name", "") == name && seen++ == index) found = entry["value"];
    }
    return found.has_value();
  }, std::chrono::minutes(5));
  return found;
}

struct ClientRun {
  nlohmann::json figures;
  double settled_s = 0;
};

// The client's page of round `round`: started, left to settle, then told in
// which order to make its two kinds of call.
std::optional<ClientRun> measure_client(e2e::DemoService& service, const e2e::fs::path& dir, const std::string& display,
                                        std::size_t round, bool app_info_first) {
  e2e::Client client(dir, display);
  ClientRun run;
  if (!nth_report(service, "bench-ready", round)) {
    std::fprintf(stderr, "the page did not start in round %zu\n%s\n", round + 1, client.log().c_str());
    return std::nullopt;
  }
  const pid_t pid = client.process().pid();
  run.settled_s = bench::wait_until_settled([pid] { return bench::tree_cpu_ms(pid); });
  const nlohmann::json order = app_info_first ? nlohmann::json{"appInfo", "task"} : nlohmann::json{"task", "appInfo"};
  httplib::Client steps("127.0.0.1", 3000);
  if (!steps.Post("/test/steps", nlohmann::json{{"order", order}}.dump(), "application/json")) return std::nullopt;
  auto figures = nth_report(service, "bench", round);
  if (!figures) {
    std::fprintf(stderr, "the page reported no figures in round %zu\n%s\n", round + 1, client.log().c_str());
    return std::nullopt;
  }
  run.figures = *figures;
  return run;
}  // the client has ended before anything else is measured

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ratio(const nlohmann::json& client, const nlohmann::json& floor) {
  return client.value("mean", 0.0) / std::max(floor.value("mean", 0.0), 1e-9);
}

std::string summary(const std::vector<double>& ratios) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::max<std::size_t>(1, std::stoul(argv[1])) : 6;
  e2e::TempDir dir;
  e2e::Display display(dir.path());
  ::setenv("DISPLAY", display.name().c_str(), 1);
  e2e::DemoService service(dir.path(), "bench");

  enum Side { CLIENT, FORMAT, FLOOR };
  constexpr const char* SIDE_NAMES[] = {"client", "format echoed", "floor"};
  std::vector<double> app_info_ratios, task_ratios, format_ratios, app_info_over_format;
  std::printf("1,000 round trips from the page each, the mean of each printed; the client and the echoes\n"
              "take turns, each page settled first:\n");
  for (std::size_t round = 0; round < rounds; ++round) {
    // Each side and each of the client's two kinds leads in turn.
    std::vector<Side> order = {CLIENT, FORMAT, FLOOR};
    std::rotate(order.begin(), order.begin() + static_cast<long>(round % order.size()), order.end());
    const bool app_info_first = round % 2 == 0;
    std::optional<ClientRun> client;
    EchoRun format_run, floor_run;
    for (Side side : order) {
      if (side == CLIENT) {
        client = measure_client(service, dir.path(), display.name(), round, app_info_first);
        if (!client) return 1;
      } else {
        (side == FORMAT ? format_run : floor_run) =
            measure_echo(display.name(), side == FORMAT ? CallFormat::Client : CallFormat::Bare);
      }
    }
    const auto floor = nlohmann::json::parse(floor_run.result, nullptr, false);
    const auto format = nlohmann::json::parse(format_run.result, nullptr, false);
    const nlohmann::json& app_info = client->figures["appInfo"];
    const nlohmann::json& task = client->figures["task"];
    app_info_ratios.push_back(ratio(app_info, floor));
    task_ratios.push_back(ratio(task, floor));
    format_ratios.push_back(ratio(format, floor));
    app_info_over_format.push_back(ratio(app_info, format));
    std::printf("round %zu (%s, %s, %s; the client's %s first):\n", round + 1, SIDE_NAMES[order[0]],
                SIDE_NAMES[order[1]], SIDE_NAMES[order[2]], app_info_first ? "get_app_info" : "task-dispatched");
    print_row("get_app_info", app_info, client->settled_s);
    print_row("task-dispatched command", task, client->settled_s);
    print_row("client's format, echoed", format, format_run.settled_s);
    print_row("bare WebKit echo (floor)", floor, floor_run.settled_s);
    std::printf("  %-26s get_app_info %.2fx   task-dispatched %.2fx   format echoed %.2fx\n",
                "mean over the floor's", app_info_ratios.back(), task_ratios.back(), format_ratios.back());
  }
  std::printf("median (range) of the %zu per-round ratios of the means to the floor's: get_app_info %s,\n"
              "task-dispatched command %s, the client's format echoed %s;\n"
              "and of get_app_info to the client's format echoed: %s\n",
              rounds, summary(app_info_ratios).c_str(), summary(task_ratios).c_str(), summary(format_ratios).c_str(),
              summary(app_info_over_format).c_str());
  return 0;
}
