/*
 * Opens a link in the desktop's default program for it through GIO, and reports any failure
 * together with the link.
 */
#include <gio/gio.h>

#include "platform/desktop.h"

namespace orvanta::platform {

Result<void> open_with_desktop(const std::string& link) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) return {};
  // A failed launch may leave `error` unset, so a text of our own takes its place.
  std::string message = error != nullptr ? error->message : "no program opens this link";
  g_clear_error(&error);
  return fail("cannot open " + link + ": " + message);
}

}  // namespace orvanta::platform
