/*
 * Sends one named player action to mpv over its IPC endpoint and returns mpv's JSON reply.
 * build_command looks the action up in ACTIONS and fills a command array. send_command serializes
 * that array as one line, connects with retries, writes once and reads once. It then passes the
 * bytes to parse_reply. Each failure along the way becomes the Result's error text.
 */
#include "mpv/ipc.h"

#include <vector>

#include <fmt/format.h>

#include "json/reader.h"
#include "platform/ipc_transport.h"
#include "runtime/sleep.h"
#include "text/rules.h"
#include "text/utf8.h"

namespace orvanta::mpv {
namespace {

// Text is a fixed string, Value is the caller's value or the action's default, and True and False
// are JSON booleans.
enum class Part { Text, Value, True, False };

struct Element {
  Part part;
  std::string_view text = {};
};

constexpr Element text(std::string_view value) { return {Part::Text, value}; }
constexpr Element VALUE{Part::Value};
constexpr Element JSON_TRUE{Part::True};
constexpr Element JSON_FALSE{Part::False};

// elements has room for four parts, but only the first count are emitted, so unused slots never
// reach mpv.
struct Action {
  std::string_view name;
  std::array<Element, 4> elements;
  std::size_t count;
  // Used only when a Value part is reached and the caller passed no value.
  std::string_view default_value = {};  // for actions that take a value
};

// Names are matched exactly and the first match wins. For example, "volume" with no value builds
// {"command":["set_property","volume","100"]}.
constexpr std::array ACTIONS = {
    Action{"pause", {text("set_property"), text("pause"), JSON_TRUE}, 3},
    Action{"resume", {text("set_property"), text("pause"), JSON_FALSE}, 3},
    Action{"toggle-pause", {text("cycle"), text("pause")}, 2},
    Action{"seek", {text("seek"), VALUE, text("absolute")}, 3, "0"},
    Action{"seek-relative", {text("seek"), VALUE, text("relative")}, 3, "0"},
    Action{"volume", {text("set_property"), text("volume"), VALUE}, 3, "100"},
    Action{"mute", {text("cycle"), text("mute")}, 2},
    Action{"fullscreen", {text("cycle"), text("fullscreen")}, 2},
    Action{"sub-off", {text("set_property"), text("sid"), text("no")}, 3},
    Action{"sub-track", {text("set_property"), text("sid"), VALUE}, 3, "1"},
    Action{"audio-track", {text("set_property"), text("aid"), VALUE}, 3, "1"},
    Action{"get-pause", {text("get_property"), text("pause")}, 2},
    Action{"get-property", {text("get_property"), VALUE}, 2, "percent-pos"},
    Action{"get-tracks", {text("get_property"), text("track-list")}, 2},
    Action{"get-time-pos", {text("get_property"), text("time-pos")}, 2},
    Action{"get-duration", {text("get_property"), text("duration")}, 2},
    Action{"quit", {text("quit")}, 1},
    Action{"open-selector", {text("script-message-to"), text("orvanta_select"), text("open")}, 3},
    Action{"close-selector", {text("script-message-to"), text("orvanta_select"), text("close")}, 3},
    Action{"show-back-arrow", {text("script-message-to"), text("orvanta_back"), text("show")}, 3},
    Action{"hide-back-arrow", {text("script-message-to"), text("orvanta_back"), text("hide")}, 3},
    Action{"send-episode-data",
           {text("script-message-to"), text("orvanta_episodes"), text("episode-data"), VALUE}, 4, "{}"},
};

}  // namespace

Result<nlohmann::json> build_command(std::string_view action, const std::optional<std::string>& value) {
  for (const Action& entry : ACTIONS) {
    if (entry.name != action) continue;
    nlohmann::json command = nlohmann::json::array();
    for (std::size_t i = 0; i < entry.count; ++i) {
      const Element& element = entry.elements[i];
      switch (element.part) {
        case Part::Text: command.push_back(std::string(element.text)); break;
        // The value always goes out as a JSON string, even a number: seek with "12.5" gives
        // ["seek","12.5","absolute"].
        case Part::Value: command.push_back(value ? *value : std::string(entry.default_value)); break;
        case Part::True: command.push_back(true); break;
        case Part::False: command.push_back(false); break;
      }
    }
    return nlohmann::json{{"command", std::move(command)}};
  }
  return fail(fmt::format("Unknown mpv command: {}", action));
}

Result<nlohmann::json> parse_reply(std::string_view bytes) {
  // An empty reply counts as success.
  if (bytes.empty()) return nlohmann::json{{"status", "ok"}};
  // Invalid UTF-8 becomes U+FFFD first, so the raw text quoted in an error is valid UTF-8.
  const std::string reply = text::utf8_lossy(bytes);
  // Only the last non-blank line is parsed, and earlier lines are dropped; if every line is blank,
  // "{}" gives an empty object.
  std::string_view last = "{}";
  for (std::string_view line : text::split_lines(reply)) {
    if (!text::is_blank(line)) last = line;
  }
  auto value = json::parse_text(last);
  if (!value) return fail(fmt::format("JSON parse error: {} \u2014 raw: {}", value.error(), last));
  return value;
}

asio::awaitable<Result<nlohmann::json>> send_command(std::string pipe_name, std::string action,
                                                     std::optional<std::string> value) {
  auto request = build_command(action, value);
  if (!request) co_return fail(request.error());
  // The replace handler turns invalid UTF-8 in a value into U+FFFD instead of throwing; the
  // newline ends the request line.
  const std::string line =
      request->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  auto endpoint = platform::ipc_endpoint_path(pipe_name);
  if (!endpoint) co_return fail(fmt::format("Cannot connect to mpv pipe: {}", endpoint.error()));

  std::optional<platform::IpcConnection> connection;
  // One attempt per delay, each failure followed by that delay, so the last failure also waits
  // before the call gives up.
  for (int delay : PIPE_CONNECT_DELAYS_MS) {
    if (auto attempt = co_await platform::ipc_connect(*endpoint)) {
      connection.emplace(std::move(*attempt));
      break;
    }
    co_await runtime::async_sleep(std::chrono::milliseconds(delay));
  }
  if (!connection) co_return fail(fmt::format("Cannot connect to mpv pipe: {}", *endpoint));

  auto written = co_await connection->write_all(line, IPC_WRITE_TIMEOUT);
  if (!written) co_return fail(fmt::format("Pipe write error: {}", written.error()));
  // A held value that is false marks a timeout, as distinct from a transport error.
  if (!*written) co_return fail("Pipe write error: timed out");

  std::vector<char> buffer(IPC_READ_BUFFER_SIZE, 0);
  // Exactly one read is made; whatever it returns, at most IPC_READ_BUFFER_SIZE bytes, is all that
  // parse_reply sees.
  auto read = co_await connection->read_once(buffer, IPC_RESPONSE_TIMEOUT);
  if (!read) co_return fail(fmt::format("Pipe read error: {}", read.error()));
  if (!*read) co_return fail("mpv IPC response timeout");
  // **read is the number of bytes that read delivered.
  co_return parse_reply(std::string_view(buffer.data(), **read));
}

}  // namespace orvanta::mpv
