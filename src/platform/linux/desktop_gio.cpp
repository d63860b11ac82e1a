/*
 * Opens a link with GIO's default handler for its URI scheme, and turns a failure into an error
 * text that names the link.
 */
#include <gio/gio.h>

#include "platform/desktop.h"
#include "platform/linux/glib_ptr.h"

namespace orvanta::platform {

Result<void> open_with_desktop(const std::string& link) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &raw_error)) return {};
  linux_backend::GErrorPtr error(raw_error);
  // When GIO fails without filling in a GError, a fixed message stands in for its text.
  std::string message = error != nullptr ? error->message : "no program opens this link";
  return fail("cannot open " + link + ": " + message);
}

}  // namespace orvanta::platform
