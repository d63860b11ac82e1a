/*
 * A demo HTTP API that stands in for the real service's stream endpoints, with outcomes chosen by
 * title or channel id. Sessions keeps the set of tokens that sign-in issues, and every stream
 * route checks the request's cookie against that set first. SeenRequests records each stream
 * request before that check, so tests reading /api/demo/seen also see signed-out attempts.
 * register_api keeps both in function statics, so the route lambdas share one store for the life
 * of the process. Each stream route answers with JSON built by answer_json and addresses built by
 * media_url, which point back at this service.
 */
#include "api.h"

#include <array>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view SESSION_COOKIE = "ov_session";

// Title ids that answer like a failing service.
constexpr std::string_view BROKEN_TITLE = "broken-500";
constexpr std::string_view MISSING_TITLE = "missing-404";
// Ids that resolve, to media that answers with an HTTP error.
constexpr std::string_view GONE_TITLE = "sin-video-404";
constexpr std::string_view FAILING_TITLE = "sin-video-500";
constexpr std::string_view FAILING_CHANNEL = "caido-500";

class Sessions {
 public:
  // Builds a 16-character token by picking each character from the 16 lowercase hex digits with
  // random_device. Only the insertion runs under the lock. An identical token issued twice would
  // land as one set entry.
  std::string open() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 16; ++i) token += "0123456789abcdef"[random() % 16];
    std::lock_guard lock(mutex_);
    tokens_.insert(token);
    return token;
  }
  // Closing a token that was never issued, or the empty string from a request with no cookie,
  // leaves the set as it was.
  void close(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.erase(token);
  }
  bool valid(const std::string& token) {
    std::lock_guard lock(mutex_);
    return tokens_.contains(token);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> tokens_;
};

// What the stream requests carried, for the end-to-end tests.
class SeenRequests {
 public:
  // Missing headers come back from httplib as empty strings, so every entry has all three keys.
  void add(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back({{"path", request.path},
                     {"cookie", request.get_header_value("Cookie")},
                     {"client", request.get_header_value("x-ov-client")}});
  }
  // Returns a copy of the array, taken under the lock, so callers can serialise it while other
  // requests keep adding.
  nlohmann::json all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  nlohmann::json seen_ = nlohmann::json::array();
};

// The value of one cookie in a Cookie header.
std::string cookie_value(const std::string& header, std::string_view name) {
  // Walks the semicolon-separated items, dropping leading spaces from each. For "a=1;
  // ov_session=abc" and the name "ov_session" it returns "abc". "ov_session2=x" is not a match,
  // because the character after the name has to be '='. The first match wins, and with no match
  // the result is an empty string.
  std::string_view rest = header;
  while (!rest.empty()) {
    std::size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    while (item.starts_with(' ')) item.remove_prefix(1);
    if (item.starts_with(name) && item.substr(name.size()).starts_with('=')) {
      return std::string(item.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

// Media addresses point back at this service, as the page reached it.
std::string media_url(const httplib::Request& request, std::string_view file) {
  // Uses the Host header the client sent, so a page that reached the service on another port gets
  // media on that same port. The fixed host applies only when the header is missing.
  std::string host = request.get_header_value("Host");
  if (host.empty()) host = "localhost:3000";
  return "http://" + host + "/media/" + std::string(file);
}

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

nlohmann::json signed_out() {
  return {{"ok", false},
          {"error", "unauthorized"},
          {"error_title", "Sesión no iniciada"},
          {"error_message", "Inicia sesión para ver este contenido"}};
}

}  // namespace

void register_api(httplib::Server& server, const std::filesystem::path& media_dir) {
  static Sessions sessions;
  static SeenRequests seen;
  auto signed_in = [](const httplib::Request& request) {
    return sessions.valid(cookie_value(request.get_header_value("Cookie"), SESSION_COOKIE));
  };

  server.Post("/api/demo/sign-in", [](const httplib::Request&, httplib::Response& response) {
    std::string token = sessions.open();
    // The token goes into the cookie and also into the JSON body, so a client that cannot read
    // HttpOnly cookies still learns the session.
    response.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + token + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
    answer_json(response, 200, {{"ok", true}, {"session", token}});
  });
  server.Post("/api/demo/sign-out", [](const httplib::Request& request, httplib::Response& response) {
    sessions.close(cookie_value(request.get_header_value("Cookie"), SESSION_COOKIE));
    // Clears the session cookie with an empty value and Max-Age=0, after removing its token from
    // the set.
    response.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    answer_json(response, 200, {{"ok", true}});
  });
  server.Get("/api/demo/seen", [](const httplib::Request&, httplib::Response& response) {
    answer_json(response, 200, seen.all());
  });

  server.Get("/api/vod/stream", [signed_in, media_dir](const httplib::Request& request, httplib::Response& response) {
    // Recorded before the sign-in check, so a request without a valid cookie still shows what it
    // carried.
    seen.add(request);
    if (!signed_in(request)) return answer_json(response, 401, signed_out());
    std::string id = request.get_param_value("id");
    // The special ids are checked before the media file, so they answer the same way whether or
    // not title.mp4 exists.
    if (id == BROKEN_TITLE) {
      return answer_json(response, 500,
                         {{"ok", false},
                          {"error", "upstream-error"},
                          {"error_title", "Servicio no disponible"},
                          {"error_message", "El proveedor del título no responde"}});
    }
    // Answers with an HTML page rather than JSON, so clients meet a body that is not JSON.
    if (id == MISSING_TITLE) {
      response.status = 404;
      return response.set_content("<!DOCTYPE html><html><body><h1>404</h1><p>Not Found</p></body></html>",
                                  "text/html");
    }
    // These ids resolve successfully, and only fetching the returned media fails.
    if (id == GONE_TITLE) {
      return answer_json(response, 200,
                         {{"ok", true}, {"url", media_url(request, "gone/title.mp4")}, {"mode", "direct"}, {"ext", "mp4"}});
    }
    if (id == FAILING_TITLE) {
      return answer_json(response, 200,
                         {{"ok", true}, {"url", media_url(request, "failing/title.mp4")}, {"mode", "direct"}, {"ext", "mp4"}});
    }
    if (!std::filesystem::exists(media_dir / "title.mp4")) {
      return answer_json(response, 200,
                         {{"ok", false},
                          {"error", "media-missing"},
                          {"error_title", "Contenido no preparado"},
                          {"error_message", "Ejecuta scripts/make-media para crear el vídeo de demostración"}});
    }
    answer_json(response, 200, {{"ok", true}, {"url", media_url(request, "title.mp4")}, {"mode", "direct"}, {"ext", "mp4"}});
  });

  server.Get(R"(/api/xtream/url/([^/]+))", [signed_in](const httplib::Request& request, httplib::Response& response) {
    seen.add(request);
    if (!signed_in(request)) return answer_json(response, 401, signed_out());
    // matches[1] is the path segment captured by the route's pattern, which excludes '/'.
    if (request.matches[1].str() == FAILING_CHANNEL) {
      return answer_json(response, 200, {{"url", media_url(request, "failing/index.m3u8")}});
    }
    answer_json(response, 200, {{"url", media_url(request, "live/index.m3u8")}});
  });
  // A media server that fails: the failing channel's and title's media.
  server.Get("/media/failing/.*", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("upstream failed", "text/plain");
  });
}
