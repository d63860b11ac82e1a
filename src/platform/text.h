#pragma once
// Text services that need the system's Unicode tables.

#include <string>
#include <string_view>

namespace orvanta::platform {

// Full Unicode lowercase mapping of UTF-8 text (the default, locale-free
// mapping, final sigma included); text that is not valid UTF-8 has only its
// ASCII letters lowered.
std::string unicode_lowercase(std::string_view text);

}  // namespace orvanta::platform
