/*
 * Reads a ViewportInput from JSON given either as an object with x, y, width and height members or
 * as an array of exactly four numbers; any other JSON value fails with a type error naming the
 * struct. Every value must be a JSON number.
 */
#include <array>

#include <fmt/format.h>

#include "commands/player/records.h"
#include "json/describe.h"

namespace orvanta::commands::player {
namespace {

constexpr const char* STRUCT_NAME = "struct ViewportInput";

Result<double> read_number(const nlohmann::json& value) {
  if (!value.is_number()) return fail(json::invalid_type(value, "f64"));
  return value.get<double>();
}

Result<ViewportInput> read_object(const nlohmann::json& object) {
  // Keys other than the four names are ignored, and a field stays empty until its key is seen.
  std::array<std::optional<double>, 4> fields;  // x, y, width, height
  constexpr std::array<const char*, 4> names = {"x", "y", "width", "height"};
  // Members in the object's (sorted) key order, so a bad type is reported
  // before a missing key.
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key != names[i]) continue;
      auto number = read_number(value);
      if (!number) return fail(number.error());
      fields[i] = *number;
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first absent name in x, y, width, height order is reported, so {"x":1} fails on `y`.
    if (!fields[i]) return fail(fmt::format("missing field `{}`", names[i]));
  }
  return ViewportInput{*fields[0], *fields[1], *fields[2], *fields[3]};
}

Result<ViewportInput> read_array(const nlohmann::json& array) {
  std::array<double, 4> fields{};
  const std::size_t count = array.size();
  // Up to four elements are checked before the length, so ["a"] reports the bad type, [1,2,3]
  // reports invalid length 3, and five numbers report length 5.
  for (std::size_t i = 0; i < std::min<std::size_t>(count, 4); ++i) {
    auto number = read_number(array[i]);
    if (!number) return fail(number.error());
    fields[i] = *number;
  }
  if (count < 4) {
    return fail(fmt::format("invalid length {}, expected {} with 4 elements", count, STRUCT_NAME));
  }
  if (count > 4) return fail(fmt::format("invalid length {}, expected fewer elements in array", count));
  return ViewportInput{fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace

Result<ViewportInput> deserialize_viewport_input(const nlohmann::json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return fail(json::invalid_type(value, STRUCT_NAME));
}

}  // namespace orvanta::commands::player
