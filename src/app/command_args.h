#pragma once
// Takes a command's inputs out of the page's argument object, in order. The
// first failure sticks: later reads are skipped and report nothing.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_outcome.h"
#include "commands/player/records.h"

namespace orvanta::app {

class CommandArgs {
 public:
  CommandArgs(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

  std::string required_text(const std::string& key);
  std::optional<std::string> optional_text(const std::string& key);
  commands::player::ViewportInput required_viewport(const std::string& key);
  std::optional<commands::player::ViewportInput> optional_viewport(const std::string& key);

  bool failed() const { return error_.has_value(); }
  commands::CommandOutcome failure() const { return commands::CommandOutcome::error(error_.value_or("")); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // The key's value, or nothing when it is missing or null.
  const nlohmann::json* present(const std::string& key) const;
  void fail_with(const std::string& key, const std::string& message);

  std::string command_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

}  // namespace orvanta::app
