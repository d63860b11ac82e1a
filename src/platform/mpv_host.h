#pragma once
// Values of the player executable that differ per OS (linux/mpv_host_linux.cpp).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform {

// The executable's file name: "mpv" ("mpv.exe" on Windows).
std::string mpv_executable_name();

// The file name of the executable bundled for this target in the project's
// binaries folder, e.g. "mpv-x86_64-unknown-linux-gnu".
std::string bundled_mpv_name();

// PATH as the system holds it, unset as nothing.
std::optional<std::string> executable_search_path();

// The folders of a PATH value, in order, by the platform's rules.
std::vector<std::filesystem::path> split_search_path(const std::string& value);

}  // namespace orvanta::platform
