#pragma once
// One HTTP GET with libcurl: a new handle per request, the library's defaults
// (TLS verification on, no time limit), the whole body read into memory.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "result.h"

namespace orvanta::commands::stream {

struct HttpReply {
  long status = 0;
  std::string body;
  // Set when the head arrived but the body could not be read whole.
  std::optional<std::string> body_error;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Fails with the client's text when the request cannot be built or sent, or
// no reply head arrives. The transfer runs on a thread of its own, so a slow
// server holds no worker of the runtime.
asio::awaitable<Result<HttpReply>> http_get(std::string url, HttpHeaders headers);

}  // namespace orvanta::commands::stream
