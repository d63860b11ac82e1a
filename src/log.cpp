#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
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

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A directive is a level, or a target, "=" and a level.
bool readable_directive(std::string_view directive) {
  std::string level(trimmed(directive.substr(directive.find('=') + 1)));
  for (char& c : level) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return level == "off" || spdlog::level::from_str(level) != spdlog::level::off;
}

// The filter without the directives that cannot be read, each reported on
// standard error: the facility itself would drop them without a word.
std::string readable_directives(std::string_view filter) {
  std::string kept;
  while (!filter.empty()) {
    std::size_t end = filter.find(',');
    std::string_view directive = filter.substr(0, end);
    filter.remove_prefix(end == std::string_view::npos ? filter.size() : end + 1);
    if (trimmed(directive).empty()) continue;
    if (!readable_directive(directive)) {
      std::fprintf(stderr, "warning: invalid logging directive '%.*s', ignoring it\n",
                   static_cast<int>(directive.size()), directive.data());
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept += directive;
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
