/*
 * Names a JSON value's kind, and for scalars also its value, in the wording that invalid_type
 * embeds; arrays and objects are named without their contents.
 */
#include "json/describe.h"

#include <fmt/format.h>

namespace orvanta::json {

std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    // Unsigned and signed integers are read at their own width, so 18446744073709551615 prints
    // exactly.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string:
      // The text is dumped again as JSON, so quotes and control characters show escaped: a"b
      // becomes "a\"b".
      return "string " + nlohmann::json(value.get<std::string>()).dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Reached for the discarded and binary kinds.
    default:
      return "value";
  }
}

}  // namespace orvanta::json
