#pragma once
// One HTTP GET: a new client per request with the client's defaults (TLS
// verification on, no time limit), the whole body read into memory.
//
// Transfers run on the event loop of the calling task's execution context,
// all of them on one multiplexed client: waiting for a reply holds no thread,
// and the number of threads does not grow with the number of transfers.
// Transfers still waiting when the context is destroyed are dropped.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "result.h"

namespace orvanta::platform {

struct HttpReply {
  long status = 0;
  std::string body;
  // Set when the head arrived but the body could not be read whole.
  std::optional<std::string> body_error;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Fails with the client's text when the request cannot be built or sent, or
// no reply head arrives.
asio::awaitable<Result<HttpReply>> http_get(std::string url, HttpHeaders headers);

}  // namespace orvanta::platform
