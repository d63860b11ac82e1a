/*
 * Assembles mpv's argument list from the media address, a cache profile, the IPC endpoint, the
 * window mode and the configuration folder. build_mpv_args first looks up the folder through
 * PlayerPaths, whose two lookups are replaceable functions. It then picks the live or on-demand
 * profile and appends options in a fixed order. It logs the finished list in debug form. A missing
 * endpoint, temporary directory or configuration folder is logged, and its option is left out
 * instead of failing the call.
 */
#include "mpv/config.h"

#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "log.h"
#include "platform/ipc_transport.h"
#include "platform/paths.h"
#include "text/debug_form.h"

namespace orvanta::mpv {
namespace {

namespace fs = std::filesystem;

// Option values per playback mode; empty views in the embedded arrays mark unused slots and are
// skipped.
struct CacheProfile {
  std::string_view keep_open;
  std::string_view cache_secs;
  std::string_view readahead_secs;
  std::string_view max_bytes;
  std::string_view max_back_bytes;
  // Both entries are appended as they stand, with no empty check, so each profile fills both.
  std::array<std::string_view, 2> pause_entries;
  std::array<std::string_view, 2> embedded_entries;  // only when embedded
  std::array<std::string_view, 2> embedded_script_opts;
};

// A deeper cache than the live profile: 45 s ahead instead of 10, with 128MiB instead of 48MiB.
constexpr CacheProfile VOD_PROFILE{
    .keep_open = "--keep-open=yes",
    .cache_secs = "45",
    .readahead_secs = "20",
    .max_bytes = "128MiB",
    .max_back_bytes = "32MiB",
    .pause_entries = {"--cache-pause-initial=yes", "--cache-pause-wait=5"},
    .embedded_entries = {"--osc=no", "--osd-bar=no"},
    .embedded_script_opts = {},
};

// Every embedded_entries slot is empty, so in embedded mode this profile adds only script options.
constexpr CacheProfile LIVE_PROFILE{
    .keep_open = "--keep-open=no",
    .cache_secs = "10",
    .readahead_secs = "4",
    .max_bytes = "48MiB",
    .max_back_bytes = "8MiB",
    .pause_entries = {"--cache-pause=no", "--force-window=immediate"},
    .embedded_entries = {},
    .embedded_script_opts = {"modernz-fullscreen_button=no", "modernz-click_to_pause=no"},
};

// Its metadata can be read: a file or a folder.
bool path_found(const fs::path& path) {
  std::error_code error;
  // status reports failure through error instead of throwing; a path that cannot be examined
  // counts as not found.
  return fs::exists(fs::status(path, error)) && !error;
}


}  // namespace

// Both lookups answer with the executable's folder, so the resource step and the upward walk start
// from the same place.
PlayerPaths platform_player_paths() {
  return PlayerPaths{
      .resource_dir = platform::executable_dir,
      .executable_dir = platform::executable_dir,
  };
}

std::optional<fs::path> find_config_dir(const PlayerPaths& paths) {
  // A lookup that fails skips this step and goes on to the fallback.
  if (auto resources = paths.resource_dir()) {
    fs::path candidate = *resources / "resources/mpv/portable_config";
    // Here the folder itself must exist; the fallback instead requires an mpv.conf inside it.
    if (path_found(candidate)) {
      log::logger(CONFIG_LOG_TARGET)->info("mpv config-dir (resource dir): {}", candidate.string());
      return candidate;
    }
    log::logger(CONFIG_LOG_TARGET)
        ->warn("mpv config-dir not in the resource dir, {} does not exist", candidate.string());
  }
  if (auto start = paths.executable_dir(); start && !start->empty()) {
    // Walks up one parent at a time: a start of /opt/app/bin tries /opt/app/bin, /opt/app, /opt
    // and then /.
    for (fs::path folder = *start;; folder = folder.parent_path()) {
      fs::path candidate = folder / "resources" / "mpv" / "portable_config";
      if (path_found(candidate / "mpv.conf")) {
        log::logger(CONFIG_LOG_TARGET)->info("mpv config-dir (fallback): {}", candidate.string());
        return candidate;
      }
      // Stops at a root, whose parent is itself. For a relative start such as "bin", the next
      // folder is the empty path, so the last try is the bare relative
      // "resources/mpv/portable_config"; the empty path has no relative part, and the walk ends
      // there.
      if (!folder.has_relative_path() || folder.parent_path() == folder) break;
    }
  }
  log::logger(CONFIG_LOG_TARGET)->error("Could not resolve mpv config-dir!");
  return std::nullopt;
}

std::vector<std::string> build_mpv_args(const std::string& url, const std::string& title,
                                        const std::string& pipe_name, const PlayerPaths& paths,
                                        std::optional<std::intptr_t> wid, bool live_profile,
                                        bool embedded) {
  const std::optional<fs::path> config_dir = find_config_dir(paths);
  const CacheProfile& profile = live_profile ? LIVE_PROFILE : VOD_PROFILE;

  std::vector<std::string> args;
  // The media address comes first, as mpv's positional file argument.
  args.push_back(url);
  args.push_back(fmt::format("--title={}", title));
  args.push_back(fmt::format("--force-media-title={}", title));
  // The endpoint only ever lives in the private temporary directory; without
  // one mpv runs without IPC and the start's readiness probe fails.
  if (auto endpoint = platform::ipc_endpoint_path(pipe_name)) {
    // Option and endpoint are joined with no separator, because the option already ends in '='.
    args.push_back(fmt::format("{}{}", IPC_SERVER_OPTION, *endpoint));
  } else {
    log::logger(CONFIG_LOG_TARGET)->error("No private IPC endpoint for mpv: {}", endpoint.error());
  }
  args.emplace_back(profile.keep_open);
  args.emplace_back("--no-terminal");
  args.emplace_back("--hwdec=auto-safe");
  args.emplace_back("--cache=yes");
  args.push_back(fmt::format("--cache-secs={}", profile.cache_secs));
  args.push_back(fmt::format("--demuxer-readahead-secs={}", profile.readahead_secs));
  args.push_back(fmt::format("--demuxer-max-bytes={}", profile.max_bytes));
  args.push_back(fmt::format("--demuxer-max-back-bytes={}", profile.max_back_bytes));
  args.emplace_back("--tls-verify=yes");
  if (auto temp = platform::temp_dir()) {
    // The log name follows the window mode: pipe "p" gives p.log standalone and p-embedded.log
    // when a window id is given.
    std::string name = fmt::format("{}{}.log", pipe_name, wid ? "-embedded" : "");
    args.push_back(fmt::format("--log-file={}", (*temp / name).string()));
  } else {
    log::logger(CONFIG_LOG_TARGET)->error("No private temporary directory for the mpv log: {}", temp.error());
  }
  for (auto entry : profile.pause_entries) args.emplace_back(entry);

  std::vector<std::string_view> script_opts;
  // embedded and wid are independent. embedded trims on-screen controls, while wid chooses between
  // drawing into a given window and a fullscreen window of mpv's own.
  if (embedded) {
    for (auto entry : profile.embedded_entries) {
      if (!entry.empty()) args.emplace_back(entry);
    }
    for (auto option : profile.embedded_script_opts) {
      if (!option.empty()) script_opts.push_back(option);
    }
  }
  if (wid) {
    args.push_back(fmt::format("--wid={}", *wid));
  } else {
    args.emplace_back("--fs");
    args.emplace_back("--force-window=yes");
  }
  if (config_dir) args.push_back(fmt::format("--config-dir={}", config_dir->string()));
  // Script options are merged into a single option: the live profile in embedded mode gives
  // --script-opts=modernz-fullscreen_button=no,modernz-click_to_pause=no.
  if (!script_opts.empty()) args.push_back(fmt::format("--script-opts={}", fmt::join(script_opts, ",")));

  log::logger(CONFIG_LOG_TARGET)->info("mpv args: {}", debug_list(args));
  return args;
}

std::string debug_list(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    // Each entry goes through debug_quoted, and entries are separated by ", ".
    out += text::debug_quoted(entries[i]);
  }
  return out + "]";
}

}  // namespace orvanta::mpv
