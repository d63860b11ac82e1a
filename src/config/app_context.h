#pragma once
// The built-in application description, handed whole to the window shell.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access_tables.h"
#include "config/semver.h"
#include "result.h"

namespace orvanta::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowDescription {
  std::string label;
  std::string url;  // absolute external address loaded at creation
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool center = false;
  bool devtools = false;
  // Shell defaults that shape behaviour.
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool javascript = true;
  bool drag_drop = true;
};

struct SecuritySettings {
  std::optional<std::string> csp;  // none: assets carry no Content-Security-Policy
  std::optional<std::string> dev_csp;
  bool csp_modification_disabled = true;
  bool freeze_prototype = false;
  std::map<std::string, std::string> headers;
};

struct BuildSettings {
  std::string frontend_dist;
  std::optional<std::string> dev_url;
};

struct PackagingSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  std::vector<std::string> resources;
};

struct AppDescription {
  Identity identity;
  std::vector<WindowDescription> windows;
  SecuritySettings security;
  bool tray_icon = false;
  bool global_shell_object = false;
  BuildSettings build;
  PackagingSettings packaging;
  // Plug-in name to its settings.
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInformation {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, RGBA, not premultiplied
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Asset path to stored (Brotli-compressed) bytes.
struct AssetTable {
  std::map<std::string, std::span<const std::uint8_t>> entries;

  // The decompressed asset, or nothing for an unknown path or a bad entry.
  std::optional<std::vector<std::uint8_t>> get(const std::string& path) const;
};

struct AppContext {
  AppDescription description;
  PackageInformation package;
  Icon default_window_icon;
  AccessTables access;
  AssetTable assets;
  std::vector<std::string> plugin_scripts;
};

inline constexpr std::string_view PRODUCT_NAME = "Orvanta";
inline constexpr std::string_view VERSION = "1.0.1";
inline constexpr std::string_view PACKAGE_NAME = "orvanta-desktop";
inline constexpr std::string_view URL_SCHEME = "orvanta";

// What the build settings decide.
struct BuildVariant {
  std::string service_domain;
  std::string web_root;    // the address the main window loads
  std::string identifier;  // reverse-domain, last component the desktop client
  bool dev_build = false;  // also grants the local development origin
};

// The variant this binary was built as.
BuildVariant compiled_variant();

// The identity of this binary's description.
Identity built_in_identity();

// The whole description for a build variant. Fails only when a constant
// (the window address, the version, a pattern) does not parse.
Result<AppContext> build_context(const BuildVariant& variant);

// The description of this binary. A constant that does not parse is a defect
// of the build: it throws std::runtime_error, which ends start-up.
AppContext generated_context();

}  // namespace orvanta::config
