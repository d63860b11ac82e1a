#pragma once
// The JSON reader's wording for an unexpected value, as in its type errors
// "invalid type: {}, expected {}".

#include <string>

#include <nlohmann/json.hpp>

namespace orvanta::json {

std::string describe_unexpected(const nlohmann::json& value);

inline std::string invalid_type(const nlohmann::json& value, const std::string& expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + expected;
}

}  // namespace orvanta::json
