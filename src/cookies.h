#pragma once
// The service API's base address and the Cookie header for its requests,
// both read afresh from the calling window on every call.
//
// Both wait for the UI thread (the window's URL and cookie queries): call
// them from runtime tasks only.

#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell.h"
#include "result.h"

namespace orvanta::cookies {

// The local development origin: the last-resort API base and always a
// cookie candidate.
inline constexpr std::string_view DEV_API_BASE = "http://localhost:3000";

// ORVANTA_API_BASE when set to something not blank, else the page's origin,
// else DEV_API_BASE. Never ends with "/".
std::string api_base(platform::Window& window);

// The Cookie header value of the first candidate origin (the API base, the
// page's origin, DEV_API_BASE) that has cookies; empty when none has any and
// none failed, else the error of the last candidate that failed.
Result<std::string> read_api_cookies(platform::Window& window, std::string_view api_base);

// The origin of the window's page, for http and https pages only.
std::optional<std::string> page_origin(platform::Window& window);

// Scheme, host and any port of its own of an absolute http or https URL.
std::optional<std::string> http_origin(std::string_view url);

}  // namespace orvanta::cookies
