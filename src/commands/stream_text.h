#pragma once
// Text rules of stream resolution: Unicode white space, lower-casing and the
// debug form of optional values in log lines.

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::commands::stream {

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// True when nothing but Unicode white space is left.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Unicode lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);

// The text with every trailing "/" removed.
std::string_view without_trailing_slashes(std::string_view text);

// None, or Some("...") with backslash escapes for quotes, backslashes and
// control characters.
std::string debug_form(const std::optional<std::string>& value);

}  // namespace orvanta::commands::stream
