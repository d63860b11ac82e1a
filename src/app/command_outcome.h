#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvanta::app {

// A command body's answer to the page: compact JSON text, resolved when ok,
// rejected otherwise.
struct CommandOutcome {
  bool ok = true;
  std::string json_text = "null";

  static CommandOutcome success(const nlohmann::json& value) { return {true, value.dump()}; }
  static CommandOutcome error(const std::string& message) { return {false, nlohmann::json(message).dump()}; }
};

}  // namespace orvanta::app
