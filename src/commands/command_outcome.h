#pragma once
// What every command answers the page, and the JSON writer it uses.

#include <string>

#include <nlohmann/json.hpp>

namespace orvanta::commands {

// Compact JSON text that cannot fail: an invalid UTF-8 sequence in a string
// is written as U+FFFD instead of making the writer throw.
template <typename Json>
std::string safe_dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A command body's answer to the page: compact JSON text, resolved when ok,
// rejected otherwise.
struct CommandOutcome {
  bool ok = true;
  std::string json_text = "null";

  static CommandOutcome success(const nlohmann::json& value) { return {true, safe_dump(value)}; }
  static CommandOutcome error(const std::string& message) { return {false, safe_dump(nlohmann::json(message))}; }
};

}  // namespace orvanta::commands
