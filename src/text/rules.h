#pragma once
// The plain-text rules every module shares: ASCII lower-casing, Unicode white
// space (one trim, one blank), lines, and trailing slashes.

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::text {

// Only A to Z lowered; every other byte kept. The Unicode mapping is the
// platform's (platform/text.h).
std::string ascii_lowercase(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end. A malformed UTF-8 sequence is never white space.
std::string_view trim(std::string_view text);

// True when nothing but Unicode white space is left.
bool is_blank(std::string_view text);

// Lines at line feeds, a carriage return before one dropped with it; the
// empty piece after a final line feed is no line.
std::vector<std::string_view> split_lines(std::string_view text);

// The text with every trailing "/" removed.
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace orvanta::text
