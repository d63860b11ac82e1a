#pragma once
// The built-in assets, served to the web views under a scheme of our own.

#include <webkit2/webkit2.h>

#include "config/app_context.h"

namespace orvanta::platform::linux_backend {

inline constexpr const char* ASSET_SCHEME = "orvanta-app";

// Serves `assets`, which outlive `context`, under the scheme, as a secure origin.
void register_asset_scheme(WebKitWebContext* context, const config::AssetTable& assets);

// Whether a web view's address is one of the built-in assets.
bool is_asset_address(const char* uri);

}  // namespace orvanta::platform::linux_backend
