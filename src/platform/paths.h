#pragma once
// Files, folders and the environment, by role.

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace orvanta::platform {

// An environment variable as text; absent when unset or not valid UTF-8.
std::optional<std::string> env_var(const std::string& name);

// The user's private temporary directory: $XDG_RUNTIME_DIR when it is a
// private folder of the user's own, else the 0700 folder orvanta-<uid> under
// $TMPDIR (or /tmp) when it checks out as ours, else a fresh folder made
// there. The same answer every time. mpv's IPC endpoint, its logs, the
// episode-choice files and the window-handle debug file live there.
Result<std::filesystem::path> temp_dir();

// The folder of the running executable (the resource directory on Linux),
// or an error when the program's location cannot be read.
Result<std::filesystem::path> executable_dir();

// The user's data directory ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path user_data_dir();

}  // namespace orvanta::platform
