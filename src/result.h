#pragma once

#include <expected>
#include <string>

namespace orvanta {

// An operation's value, or its error text.
template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace orvanta
