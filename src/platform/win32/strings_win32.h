#pragma once
// UTF-8 and UTF-16 for the Windows calls, and the system's error texts.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace orvanta::platform::win32 {

// Invalid input becomes U+FFFD, as the system's own conversion does.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's message for an error code, in the form "{message} (os error {code})".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

// Closes a kernel handle when dropped.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace orvanta::platform::win32
