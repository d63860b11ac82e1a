#include "log.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace orvanta::log {
namespace {

std::mutex sink_mutex;
spdlog::sink_ptr shared_sink;

spdlog::color_mode style_from_env() {
  const char* style = std::getenv("ORVANTA_LOG_STYLE");
  if (style == nullptr) return spdlog::color_mode::automatic;
  std::string_view value = style;
  if (value == "always") return spdlog::color_mode::always;
  if (value == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

spdlog::sink_ptr sink() {
  std::lock_guard lock(sink_mutex);
  if (!shared_sink) {
    shared_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_env());
  }
  return shared_sink;
}

}  // namespace

void init_from_env() {
  {
    std::lock_guard lock(sink_mutex);
    shared_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_env());
  }
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  static std::mutex create_mutex;
  std::lock_guard lock(create_mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto created = std::make_shared<spdlog::logger>(target, sink());
  spdlog::initialize_logger(created);  // applies the levels read from the environment
  return created;
}

}  // namespace orvanta::log
