#pragma once
// Process-wide logging: one spdlog logger per target (the module path), all
// writing to standard error. Each module names its target once, in one
// constant, and asks `logger` for it where it logs; the registry keeps one
// logger per target, so nothing else caches it.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace orvanta::log {

// Reads SPDLOG_LEVEL (spdlog's directive syntax, default "info") and
// ORVANTA_LOG_STYLE ("always", "never", anything else automatic).
void init_from_env();

// The logger for a target, created on first use.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace orvanta::log
