#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~EnvOverride() { set(saved_ ? saved_->c_str() : nullptr); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// ORVANTA_API_BASE for one test.
struct ApiBaseOverride : EnvOverride {
  explicit ApiBaseOverride(const char* value) : EnvOverride("ORVANTA_API_BASE", value) {}
};

}  // namespace test_support
