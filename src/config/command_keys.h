#pragma once
// The keys of the shell's own commands, "<group>.<command>": nine core groups
// and two plug-ins. Every other page command is the program's own.

#include <string_view>

namespace orvanta::config {

inline constexpr std::string_view SHELL_COMMAND_GROUPS[] = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",  // core
    "deep_link", "shell",                                                             // plug-ins
};

// Whether a page command names a core group or plug-in (and so goes through
// the access check); "window.close" does, "get_app_info" and "Window.title" do not.
bool is_shell_command_key(std::string_view command);

// The default sets of the nine core groups.
inline constexpr std::string_view CORE_DEFAULT_SET[] = {
    "app.version", "app.name", "app.shell_version", "app.identifier", "app.package_type",
    "app.register_listener", "app.remove_listener",

    "event.listen", "event.unlisten", "event.emit", "event.emit_to",

    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",

    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu",
    "menu.set_as_window_menu", "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled",
    "menu.set_accelerator", "menu.set_as_macos_window_menu", "menu.set_as_macos_help_menu",
    "menu.is_checked", "menu.set_checked", "menu.set_icon",

    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.extname", "path.basename", "path.is_absolute",

    "resources.close",

    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu",
    "tray.set_tooltip", "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path",
    "tray.set_icon_as_template", "tray.set_show_menu_on_left_click",

    "webview.get_all", "webview.position", "webview.size", "webview.toggle_devtools",

    "window.get_all", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
    "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.title", "window.current_monitor", "window.primary_monitor",
    "window.monitor_from_point", "window.available_monitors", "window.cursor_position",
    "window.theme", "window.is_always_on_top", "window.toggle_maximize",
};

// The URL-scheme plug-in's default set. Its other commands
// ("deep_link.register", "deep_link.unregister", "deep_link.is_registered")
// are in no set.
inline constexpr std::string_view DEEP_LINK_DEFAULT_SET[] = {"deep_link.get_current"};

inline constexpr std::string_view SHELL_OPEN = "shell.open";
inline constexpr std::string_view SHELL_SPAWN = "shell.spawn";
inline constexpr std::string_view SHELL_KILL = "shell.kill";

}  // namespace orvanta::config
