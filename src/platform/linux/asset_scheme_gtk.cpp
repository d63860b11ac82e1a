/*
 * Serves the built-in asset table to WebKit web views under a custom URI scheme, and recognises
 * addresses of that scheme. register_asset_scheme passes the table as the handler's user data, so
 * serve_asset answers each request from it. No destroy notify is given, so the table must outlive
 * the context.
 */
#include "platform/linux/asset_scheme_gtk.h"

#include <string>

#include "platform/linux/glib_ptr.h"

namespace orvanta::platform::linux_backend {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const config::AssetTable*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty path or the root is answered with the index page.
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = assets.get(path);
  if (!asset) {
    // A missing asset finishes the request with a not-found error instead of an empty body.
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // g_bytes_new copies the asset, and the stream takes its own reference to the bytes, so both
  // local wrappers can drop theirs on return.
  GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(asset->data(), asset->size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  // Only .html paths get an explicit MIME type; for any other path the type is left null.
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset->size()),
                                   path.ends_with(".html") ? "text/html" : nullptr);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const config::AssetTable& assets) {
  // The const_cast is needed only because user data is a plain gpointer; serve_asset only reads
  // the table.
  webkit_web_context_register_uri_scheme(context, ASSET_SCHEME, serve_asset, const_cast<config::AssetTable*>(&assets),
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        ASSET_SCHEME);
}

bool is_asset_address(const char* uri) {
  // Matches the scheme followed by a colon, so "orvanta-app:/index.html" counts; a null address
  // gives false.
  return uri != nullptr && g_str_has_prefix(uri, (std::string(ASSET_SCHEME) + ":").c_str());
}

}  // namespace orvanta::platform::linux_backend
