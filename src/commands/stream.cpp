/*
 * Asks the service API for a title's or a live channel's playable address. Each resolve reads the
 * API base and cookies from the window, builds the request address, and refuses one over
 * MAX_ADDRESS_LENGTH. It then sends a GET with the Cookie header, decodes the JSON reply into a
 * record, and maps every failure to a StreamError whose Spanish title and message the page shows.
 * The title path trusts the record's ok flag and defaults mode and extension; the channel path
 * adds a client header and takes the extension from the returned address. The command wrappers
 * turn either result into JSON through stream_outcome.
 */
#include "commands/stream.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/stream_address.h"
#include "cookies.h"
#include "json/reader.h"
#include "log.h"
#include "platform/http_client.h"
#include "text/debug_form.h"
#include "text/rules.h"

namespace orvanta::commands::stream {
namespace {

using platform::http_get;
using platform::HttpHeaders;
using platform::HttpReply;

constexpr const char* LOG_TARGET = "orvanta_desktop::commands::stream";

std::unexpected<StreamError> stream_error(std::string error, std::string title, std::string message) {
  return std::unexpected(StreamError{std::move(error), std::move(title), std::move(message)});
}

// The cookie reader's own text becomes the message unchanged.
std::unexpected<StreamError> session_error(const std::string& message) {
  return stream_error("session-error", "Error de sesión", message);
}

std::unexpected<StreamError> network_error(const std::string& client_text) {
  return stream_error("network-error", "Error de conexión", "No se pudo conectar al servidor: " + client_text);
}

// An address that no request can carry, refused before any transfer.
std::unexpected<StreamError> address_too_long(std::string_view routine, std::size_t length) {
  // Logged as a warning, then returned as a request-error whose message gives both the length and
  // the limit.
  log::logger(LOG_TARGET)
      ->warn("{}: address of {} bytes refused, the limit is {}", routine, length, MAX_ADDRESS_LENGTH);
  return stream_error("request-error", "Error de solicitud",
                      fmt::format("La dirección de la solicitud es demasiado larga: {} bytes, el máximo es {}", length,
                                  MAX_ADDRESS_LENGTH));
}

// Shown in place of the JSON reader's own text, which can quote the reply at
// length and in any encoding; that text goes to the log.
const std::string UNDECODABLE_REPLY = "formato de datos no válido";

// Why a reply body gave no record: the HTTP client's text for a body that
// could not be read whole, or the JSON reader's text.
struct BodyFailure {
  std::string text;
  // True only for the JSON reader's text, which parse_error keeps out of the page; the HTTP
  // client's text is shown as is.
  bool from_reader = false;
};

template <typename Record, typename Decode>
std::expected<Record, BodyFailure> decode_body(const HttpReply& reply, Decode decode) {
  // A body that could not be read whole is never passed to the decoder.
  if (reply.body_error) return std::unexpected(BodyFailure{*reply.body_error});
  auto record = decode(reply.body);
  if (!record) return std::unexpected(BodyFailure{std::move(record.error()), true});
  return std::move(*record);
}

std::unexpected<StreamError> parse_error(std::string_view routine, long status, const BodyFailure& failure) {
  // Only a 2xx reply shows why decoding failed. Example: a 404 whose body does not decode gives
  // "El servidor respondió con estado 404 Not Found", and the failure text is dropped.
  if (status >= 200 && status <= 299) {
    std::string description = failure.text;
    if (failure.from_reader) {
      log::logger(LOG_TARGET)
          ->warn("{}: reply not decodable: {}", routine, orvanta::json::excerpt(failure.text));
      description = UNDECODABLE_REPLY;
    }
    return stream_error("parse-error", "Error de datos", "Error al procesar respuesta: " + description);
  }
  return stream_error("parse-error", "Error del servidor", "El servidor respondió con estado " + status_text(status));
}

// The cookie string goes in a single Cookie header, unchanged.
HttpHeaders cookie_headers(std::string cookie) { return {{"Cookie", std::move(cookie)}}; }

}  // namespace

asio::awaitable<StreamResult> resolve_stream_internal(platform::WindowPtr window, std::string vod_id,
                                                      std::optional<std::string> stream_type,
                                                      std::optional<std::string> stream_ext,
                                                      std::optional<std::string> series_id) {
  std::string base = cookies::api_base(*window);
  auto cookie = cookies::read_api_cookies(*window, base);
  // A missing session ends the call before any address is built or request sent.
  if (!cookie) co_return session_error(cookie.error());

  std::string address = title_address(base, vod_id, stream_type, stream_ext, series_id);
  // Checked before logging and before any transfer.
  if (address.size() > MAX_ADDRESS_LENGTH) co_return address_too_long("resolve_stream_internal", address.size());
  // Only whether the cookie is non-blank is logged, never its value.
  log::logger(LOG_TARGET)
      ->info("resolve_stream_internal: vod_id={} stream_type={} stream_ext={} series_id={} api_base={} has_cookie={}",
             vod_id, text::debug_optional(stream_type), text::debug_optional(stream_ext),
             text::debug_optional(series_id), base, !text::is_blank(*cookie));

  auto reply = co_await http_get(address, cookie_headers(*cookie));
  // A transport failure carries the client's text into the message; no status is available then.
  if (!reply) co_return network_error(reply.error());
  log::logger(LOG_TARGET)->info("resolve_stream_internal: status={} vod_id={}", status_text(reply->status), vod_id);

  auto record = decode_body<ApiStreamResponse>(*reply, decode_stream_response);
  // parse_error runs only when decoding fails; a non-2xx reply with a decodable body is judged by
  // its record below.
  if (!record) co_return parse_error("resolve_stream_internal", reply->status, record.error());
  if (record->ok) {
    if (!record->url) {
      co_return stream_error("no-url", "Error de datos", "El servidor no proporcionó una URL de streaming");
    }
    // An ok reply without mode or ext becomes "direct" and "mp4".
    co_return ResolvedStream{*record->url, record->mode.value_or("direct"), record->ext.value_or("mp4")};
  }
  // A refusal with none of the three fields gives "unknown-error", "Error" and "El contenido no
  // está disponible".
  StreamError error{record->error.value_or("unknown-error"), record->error_title.value_or("Error"),
                    record->error_message.value_or("El contenido no está disponible")};
  log::logger(LOG_TARGET)
      ->warn("resolve_stream_internal: VOD {} no disponible - error={} title={} message={}", vod_id, error.error,
             error.title, error.message);
  co_return std::unexpected(std::move(error));
}

asio::awaitable<StreamResult> resolve_channel_stream_internal(platform::WindowPtr window, std::string stream_id) {
  std::string base = cookies::api_base(*window);
  auto cookie = cookies::read_api_cookies(*window, base);
  if (!cookie) co_return session_error(cookie.error());

  std::string address = channel_address(base, stream_id);
  if (address.size() > MAX_ADDRESS_LENGTH) {
    co_return address_too_long("resolve_channel_stream_internal", address.size());
  }
  log::logger(LOG_TARGET)
      ->info("resolve_channel_stream_internal: stream_id={} api_base={} has_cookie={}", stream_id, base,
             !text::is_blank(*cookie));

  HttpHeaders headers = cookie_headers(*cookie);
  // Added only for channel requests, after the Cookie header.
  headers.emplace_back("x-ov-client", "desktop");
  auto reply = co_await http_get(address, std::move(headers));
  if (!reply) co_return network_error(reply.error());
  log::logger(LOG_TARGET)
      ->info("resolve_channel_stream_internal: status={} stream_id={}", status_text(reply->status), stream_id);

  auto record = decode_body<ApiChannelResponse>(*reply, decode_channel_response);
  if (!record) co_return parse_error("resolve_channel_stream_internal", reply->status, record.error());
  // A channel reply has no ok check here: a missing url is the error, coded with the server's
  // error or "no-url".
  if (!record->url) {
    co_return stream_error(record->error.value_or("no-url"), "Error", "El servidor no proporcionó una URL del canal");
  }
  // Example: an address ending in "live.TS?token=1" gets the extension "ts".
  co_return ResolvedStream{*record->url, "direct", channel_extension(*record->url)};
}

CommandOutcome stream_outcome(const StreamResult& result) {
  if (result) {
    // ordered_json keeps insertion order, so url, mode and ext appear in that order.
    nlohmann::ordered_json stream;
    stream["url"] = result->url;
    stream["mode"] = result->mode;
    stream["ext"] = result->ext;
    return {true, safe_dump(stream)};
  }
  // Plain nlohmann::json stores keys in sorted order, so error, message and title come out
  // alphabetically.
  nlohmann::json error;
  error["error"] = result.error().error;
  error["title"] = result.error().title;
  error["message"] = result.error().message;
  return {false, safe_dump(error)};
}

asio::awaitable<CommandOutcome> resolve_stream_command(platform::WindowPtr window, std::string vod_id,
                                                       std::optional<std::string> stream_type,
                                                       std::optional<std::string> stream_ext,
                                                       std::optional<std::string> series_id) {
  // The resolve's result, value or error, is always turned into an outcome.
  co_return stream_outcome(co_await resolve_stream_internal(std::move(window), std::move(vod_id),
                                                            std::move(stream_type), std::move(stream_ext),
                                                            std::move(series_id)));
}

asio::awaitable<CommandOutcome> resolve_channel_stream_command(platform::WindowPtr window, std::string stream_id) {
  co_return stream_outcome(co_await resolve_channel_stream_internal(std::move(window), std::move(stream_id)));
}

}  // namespace orvanta::commands::stream
