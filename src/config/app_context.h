#pragma once
// The built-in application description, handed whole to the window shell.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access_tables.h"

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

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
  bool operator==(const SemVer&) const = default;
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

AppContext generated_context();

}  // namespace orvanta::config
