/*
 * Opens a link with whatever the desktop associates with it, through the shell's "open" verb.
 */
#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/desktop.h"
#include "platform/win32/strings_win32.h"

namespace orvanta::platform {

Result<void> open_with_desktop(const std::string& link) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::to_wide(link).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports failure as a value of 32 or less; the thread's last error supplies the
  // detail.
  if (result <= 32) return fail(fmt::format("cannot open {}: {}", link, win32::last_error_text()));
  return {};
}

}  // namespace orvanta::platform
