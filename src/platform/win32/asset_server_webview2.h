#pragma once
// The built-in assets, served to the web view at an address of their own.

#include <string_view>

#include "config/app_context.h"
#include "platform/win32/webview2_com.h"
#include "result.h"

namespace orvanta::platform::win32 {

// The built-in assets' address; a page there is a local page.
inline constexpr std::string_view ASSET_ADDRESS = "https://orvanta-app.localhost/";

// Serves `assets`, which outlive the web view, at ASSET_ADDRESS. UI thread.
Result<void> serve_assets(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                          const config::AssetTable& assets);

// Whether a web view's address is one of the built-in assets.
bool is_asset_address(std::string_view url);

}  // namespace orvanta::platform::win32
