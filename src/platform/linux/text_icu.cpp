#include <unicode/ustring.h>

#include "platform/text.h"
#include "text/rules.h"

namespace orvanta::platform {
namespace {

// "" names ICU's root locale: the default mapping, whatever the user's
// locale says (no Turkish dotless i, no Lithuanian dot).
constexpr const char* ROOT_LOCALE = "";

// Runs one ICU conversion twice: once for the size, once into a buffer of it.
template <typename Char, typename Convert>
bool convert(std::basic_string<Char>& out, Convert convert_into) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert_into(nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  convert_into(out.data(), length, &status);
  return U_SUCCESS(status);
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return text::ascii_lowercase(text);
  const auto size = static_cast<int32_t>(text.size());
  std::u16string wide;
  bool valid = convert(wide, [&](UChar* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strFromUTF8(out, capacity, &length, text.data(), size, status);
    return length;
  });
  if (!valid) return text::ascii_lowercase(text);  // not UTF-8

  std::u16string lowered;
  convert(lowered, [&](UChar* out, int32_t capacity, UErrorCode* status) {
    return u_strToLower(out, capacity, wide.data(), static_cast<int32_t>(wide.size()), ROOT_LOCALE, status);
  });
  std::string result;
  convert(result, [&](char* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strToUTF8(out, capacity, &length, lowered.data(), static_cast<int32_t>(lowered.size()), status);
    return length;
  });
  return result;
}

}  // namespace orvanta::platform
