#pragma once
// Texts in log lines written in the debug form: quoted, with backslash escapes.

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::text {

// "text" with ", \ and control characters (C0, DEL and C1) escaped.
std::string debug_quoted(std::string_view text);

// None, or Some("text").
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace orvanta::text
