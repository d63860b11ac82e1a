#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "text/rules.h"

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

// A directive is a level, or a target, "=" and a level; each part is read
// trimmed, the level in any letter case. Nothing when the level is unknown.
std::optional<std::string> readable_directive(std::string_view directive) {
  const std::size_t equals = directive.find('=');
  const std::string level = text::ascii_lowercase(text::trim(directive.substr(equals + 1)));
  if (level != "off" && spdlog::level::from_str(level) == spdlog::level::off) return std::nullopt;
  if (equals == std::string_view::npos) return level;
  return std::string(text::trim(directive.substr(0, equals))) + "=" + level;
}

// The filter without the directives that cannot be read, each reported on
// standard error: the facility itself would drop them without a word. The
// kept ones are handed on already trimmed, so that the facility reads them
// as they were checked.
std::string readable_directives(std::string_view filter) {
  std::string kept;
  while (!filter.empty()) {
    std::size_t end = filter.find(',');
    std::string_view directive = filter.substr(0, end);
    filter.remove_prefix(end == std::string_view::npos ? filter.size() : end + 1);
    if (text::is_blank(directive)) continue;
    auto readable = readable_directive(directive);
    if (!readable) {
      std::fprintf(stderr, "warning: invalid logging directive '%.*s', ignoring it\n",
                   static_cast<int>(directive.size()), directive.data());
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept += *readable;
  }
  return kept;
}

}  // namespace

void init_from_env() {
  {
    std::lock_guard lock(sink_mutex);
    shared_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_env());
  }
  // "info" first: a bare level given later wins, and every earlier
  // per-target level is replaced.
  const char* filter = std::getenv("SPDLOG_LEVEL");
  spdlog::cfg::helpers::load_levels("info," + readable_directives(filter ? filter : ""));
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
