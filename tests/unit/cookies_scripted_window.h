#pragma once
// A window whose current URL and cookie store answer from a script; every
// other operation does nothing. Records the URLs it was asked cookies for.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_shell.h"

namespace orvanta::testing {

class ScriptedWindow : public platform::Window {
 public:
  using CookieAnswer = Result<std::vector<platform::Cookie>>;

  Result<std::string> url = fail("no page");
  // Answers by the URL asked for; URLs not listed have no cookies.
  std::map<std::string, CookieAnswer> cookies;

  std::vector<std::string> cookie_queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

  std::string label() const override { return "main"; }
  Result<void> eval(const std::string&) override { return {}; }
  Result<std::string> current_url() override { return url; }
  Result<std::vector<platform::Cookie>> cookies_for_url(const std::string& asked) override {
    std::lock_guard lock(mutex_);
    queries_.push_back(asked);
    auto found = cookies.find(asked);
    if (found == cookies.end()) return std::vector<platform::Cookie>{};
    return found->second;
  }

  Result<double> scale_factor() override { return 1.0; }
  Result<bool> is_fullscreen() override { return false; }
  Result<bool> is_maximized() override { return false; }
  Result<bool> is_minimized() override { return false; }
  Result<bool> is_decorated() override { return true; }
  Result<bool> is_focused() override { return true; }
  Result<bool> is_resizable() override { return true; }
  Result<bool> is_visible() override { return true; }
  Result<std::string> title() override { return std::string("main"); }
  Result<platform::PhysicalPosition> inner_position() override { return platform::PhysicalPosition{}; }
  Result<platform::PhysicalPosition> outer_position() override { return platform::PhysicalPosition{}; }
  Result<platform::PhysicalSize> inner_size() override { return platform::PhysicalSize{}; }
  Result<platform::PhysicalSize> outer_size() override { return platform::PhysicalSize{}; }
  Result<std::optional<platform::Monitor>> current_monitor() override { return std::nullopt; }
  Result<void> set_decorations(bool) override { return {}; }
  Result<void> set_position(platform::PhysicalPosition) override { return {}; }
  Result<void> set_size(platform::PhysicalSize) override { return {}; }
  Result<void> maximize() override { return {}; }
  Result<void> unmaximize() override { return {}; }
  Result<void> unminimize() override { return {}; }
  Result<void> set_fullscreen(bool) override { return {}; }
  Result<void> set_focus() override { return {}; }
  Result<void> show() override { return {}; }
  Result<void> set_webview_visible(bool) override { return {}; }
  Result<platform::NativeWindow> native_handle() override { return platform::NativeWindow{0}; }
  Result<platform::NativeWindow> webview_native_handle() override { return platform::NativeWindow{0}; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> queries_;
};

// Sets or clears ORVANTA_API_BASE for one test and restores it afterwards.
class ApiBaseOverride {
 public:
  explicit ApiBaseOverride(const char* value) {
    if (const char* old = std::getenv(NAME)) saved_ = old;
    set(value);
  }
  ~ApiBaseOverride() { set(saved_ ? saved_->c_str() : nullptr); }
  ApiBaseOverride(const ApiBaseOverride&) = delete;
  ApiBaseOverride& operator=(const ApiBaseOverride&) = delete;

 private:
  static constexpr const char* NAME = "ORVANTA_API_BASE";
  static void set(const char* value) {
    if (value) {
      setenv(NAME, value, 1);
    } else {
      unsetenv(NAME);
    }
  }
  std::optional<std::string> saved_;
};

}  // namespace orvanta::testing
