/*
 * Reads typed values out of one command's JSON argument object and turns the first bad or missing
 * key into a formatted error. Once a failure is recorded, every reader returns an empty value
 * without looking at the object, so a caller can read all its keys and check failed() once. The
 * optional readers treat a missing key and a null value alike as absent. The required readers
 * report a missing key as missing.
 */
#include "app/command_args.h"

#include <fmt/format.h>

#include "json/describe.h"

namespace orvanta::app {

const nlohmann::json* CommandArgs::present(const std::string& key) const {
  // Arguments that are not an object, such as an array or null, make every key absent.
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  if (found == args_.end() || found->is_null()) return nullptr;
  return &*found;
}

void CommandArgs::fail_with(const std::string& key, const std::string& message) {
  // For key title of play_vod this gives "invalid args `title` for command `play_vod`: " followed
  // by the message.
  error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

std::string CommandArgs::required_text(const std::string& key) {
  // The empty string is only a placeholder, so callers must check failed() before using it.
  if (failed()) return {};
  if (args_.is_object()) {
    auto found = args_.find(key);
    if (found == args_.end()) {
      fail_with(key, fmt::format("command {} missing required key {}", command_, key));
    } else if (!found->is_string()) {
      fail_with(key, json::invalid_type(*found, "a string"));
    } else {
      return found->get<std::string>();
    }
    return {};
  }
  // A non-object argument value gets the same missing-key message as an absent key.
  fail_with(key, fmt::format("command {} missing required key {}", command_, key));
  return {};
}

std::optional<std::string> CommandArgs::optional_text(const std::string& key) {
  if (failed()) return std::nullopt;
  const auto* value = present(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    fail_with(key, json::invalid_type(*value, "a string"));
    return std::nullopt;
  }
  return value->get<std::string>();
}

commands::player::ViewportInput CommandArgs::required_viewport(const std::string& key) {
  if (failed()) return {};
  // contains() is true for a key that holds null, so null is passed on to the deserializer here
  // instead of being reported as missing.
  bool missing = !args_.is_object() || !args_.contains(key);
  if (missing) {
    fail_with(key, fmt::format("command {} missing required key {}", command_, key));
    return {};
  }
  auto viewport = commands::player::deserialize_viewport_input(args_.at(key));
  if (!viewport) {
    fail_with(key, viewport.error());
    return {};
  }
  return *viewport;
}

std::optional<commands::player::ViewportInput> CommandArgs::optional_viewport(const std::string& key) {
  if (failed()) return std::nullopt;
  const auto* value = present(key);
  if (value == nullptr) return std::nullopt;
  auto viewport = commands::player::deserialize_viewport_input(*value);
  if (!viewport) {
    fail_with(key, viewport.error());
    return std::nullopt;
  }
  return *viewport;
}

}  // namespace orvanta::app
