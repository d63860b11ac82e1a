#pragma once
// What the player commands share: the running player's record, the main
// window's saved state and the page's player rectangle.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/window_shell.h"
#include "result.h"

namespace orvanta::commands::player {

// The page's player rectangle in its own (logical) units.
struct ViewportInput {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ViewportInput&) const = default;
};

// The reader behind the `viewport` arguments.
Result<ViewportInput> deserialize_viewport_input(const nlohmann::json& value);

// The record of the running player. Filled in with the player process.
struct MpvProcess {
  std::string pipe_name;
  std::string content_id;
  std::string title;
};

}  // namespace orvanta::commands::player
