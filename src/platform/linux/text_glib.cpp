/*
 * Lowercases valid UTF-8 with GLib's Unicode mapping. Otherwise it changes only ASCII A–Z and
 * keeps every other byte as it is.
 */
#include <glib.h>

#include <algorithm>

#include "platform/text.h"

namespace orvanta::platform {

std::string unicode_lowercase(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string ascii(text);
    std::transform(ascii.begin(), ascii.end(), ascii.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ascii;
  }
  // GLib allocates the result, so it is copied into a std::string and then freed.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result(lowered);
  g_free(lowered);
  return result;
}

}  // namespace orvanta::platform
