/*
 * Declares the parsed form of a version and its parser; two versions compare equal only when all
 * five fields, both strings included, are equal.
 */
#pragma once
// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD].

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace orvanta::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build_metadata;
  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace orvanta::config
