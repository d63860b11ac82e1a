#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "platform/paths.h"
#endif

namespace test_support {

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
#if defined(_WIN32)
    if (auto old = orvanta::platform::env_var(name)) saved_ = *old;
#else
    if (const char* old = std::getenv(name)) saved_ = old;
#endif
    set(value);
  }
  ~EnvOverride() { set(saved_ ? saved_->c_str() : nullptr); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void set(const char* value) {
#if defined(_WIN32)
    // The C runtime's copy (getenv) and the process environment itself, in
    // UTF-16, as the program reads it. An empty value removes the variable.
    ::_putenv_s(name_.c_str(), value ? value : "");
    ::SetEnvironmentVariableW(wide(name_).c_str(), value ? wide(value).c_str() : nullptr);
#else
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }
#if defined(_WIN32)
  static std::wstring wide(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                       static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
#endif
  std::string name_;
  std::optional<std::string> saved_;
};

// ORVANTA_API_BASE for one test.
struct ApiBaseOverride : EnvOverride {
  explicit ApiBaseOverride(const char* value) : EnvOverride("ORVANTA_API_BASE", value) {}
};

}  // namespace test_support
