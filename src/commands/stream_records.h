#pragma once
// The records of stream resolution: what the routines return and what the
// service's API replies.

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvanta::commands::stream {

// A playable address; the fields in the order of its JSON form.
struct ResolvedStream {
  std::string url;
  std::string mode;
  std::string ext;
  bool operator==(const ResolvedStream&) const = default;
};

// A failed resolution: a code and the user's Spanish title and message.
struct StreamError {
  std::string error;
  std::string title;
  std::string message;
  bool operator==(const StreamError&) const = default;
};

// The reply to a title request.
struct ApiStreamResponse {
  bool ok = false;
  std::optional<std::string> url;
  std::optional<std::string> mode;
  std::optional<std::string> ext;
  std::optional<std::string> error;
  std::optional<std::string> error_title;
  std::optional<std::string> error_message;
};

// The reply to a channel request.
struct ApiChannelResponse {
  std::optional<std::string> url;
  std::optional<std::string> error;
};

// Strict readers of a whole reply body: one JSON value with only white space
// around it, an object keyed by field names or an array of all fields in
// order. Unknown keys are skipped, a field given twice is an error, a null
// optional is absent.
Result<ApiStreamResponse> decode_stream_response(std::string_view body);
Result<ApiChannelResponse> decode_channel_response(std::string_view body);

}  // namespace orvanta::commands::stream
