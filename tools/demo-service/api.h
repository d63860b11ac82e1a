#pragma once
// The demo service's API: a sign-in that sets a session cookie and the two
// stream address requests, answered like the real service.

#include <filesystem>

#include <httplib.h>

void register_api(httplib::Server& server, const std::filesystem::path& media_dir);
