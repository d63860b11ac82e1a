/*
 * Assembles the built-in application description from the build's compiled settings and fixed
 * constants, and serves the built-in assets. compiled_variant reads the build macros.
 * build_context checks the window address, the version and the access patterns in turn and returns
 * the first failure; otherwise it returns a whole AppContext. generated_context is the start-up
 * entry, and it turns such a failure into an exception. AssetTable::get decompresses a stored
 * Brotli asset on each call.
 */
#include "config/app_context.h"

#include <brotli/decode.h>

#include <stdexcept>

#include "config/built_in_assets.h"
#include "config/url_pattern.h"

namespace orvanta::config {

std::optional<std::vector<std::uint8_t>> AssetTable::get(const std::string& path) const {
  auto found = entries.find(path);
  if (found == entries.end()) return std::nullopt;
  const auto& stored = found->second;

  // Makes a fresh decoder per call; nothing decoded is cached.
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  BrotliDecoderResult result;
  // Decodes in 4096-byte steps and appends what each step produced. It loops while the decoder
  // reports that the output buffer was full.
  do {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  // A stream cut short ends as needing more input and returns nothing, like corrupt data. The
  // decoder is already destroyed on every path.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

BuildVariant compiled_variant() {
  // Reads the build's macros; any nonzero ORVANTA_DEV_BUILD counts as a development build.
  return {
      .service_domain = ORVANTA_SERVICE_DOMAIN,
      .web_root = ORVANTA_WEB_ROOT,
      .identifier = ORVANTA_APP_IDENTIFIER,
      .dev_build = ORVANTA_DEV_BUILD != 0,
  };
}

namespace {

Identity identity_of(const BuildVariant& variant) {
  return {
      .product_name = std::string(PRODUCT_NAME),
      .version = std::string(VERSION),
      .identifier = variant.identifier,
  };
}

Result<WindowDescription> main_window(const BuildVariant& variant) {
  // The main window loads an external absolute address, never the placeholder.
  if (!parse_page_address(variant.web_root)) return fail("the window address is not an absolute URL: " + variant.web_root);
  WindowDescription main;
  main.label = "main";
  main.url = variant.web_root;
  main.title = std::string(PRODUCT_NAME);
  main.width = 1366;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  main.devtools = true;
  return main;
}

}  // namespace

Identity built_in_identity() {
  return identity_of(compiled_variant());
}

Result<AppContext> build_context(const BuildVariant& variant) {
  AppContext context;
  auto& description = context.description;
  description.identity = identity_of(variant);
  auto window = main_window(variant);
  if (!window) return fail(window.error());
  description.windows.push_back(std::move(*window));
  description.security = {};  // no policy, no extra headers, no prototype freezing
  description.tray_icon = false;
  description.global_shell_object = false;
  // The frontend path points at the placeholder, while the window itself loads web_root.
  description.build = {.frontend_dist = "../dist-placeholder", .dev_url = std::nullopt};
  description.packaging = {
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"},
      .external_bin = {"binaries/mpv"},
      .resources = {},
  };
  // Registers the program's URL scheme in the deep-link plug-in's desktop settings.
  description.plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(URL_SCHEME)}}}}};

  // The placeholder page is the only stored asset.
  context.assets.entries.emplace("/index.html", PLACEHOLDER_PAGE);

  auto version = parse_semver(VERSION);
  if (!version) return fail("bad package version: " + version.error());
  context.package = {
      .name = std::string(PRODUCT_NAME),
      .version = std::move(*version),
      .authors = "",
      .description = "",
      .package_name = std::string(PACKAGE_NAME),
  };

  auto access = build_access_tables(variant.service_domain, variant.dev_build);
  if (!access) return fail(access.error());
  context.access = std::move(*access);

  // The icon's span refers to the built-in pixel data, declared as 32 by 32 RGBA.
  context.default_window_icon = {.rgba = DEFAULT_WINDOW_ICON, .width = 32, .height = 32};
  return context;
}

AppContext generated_context() {
  auto context = build_context(compiled_variant());
  // A failure here means a build constant does not parse.
  if (!context) throw std::runtime_error(context.error());
  return std::move(*context);
}

}  // namespace orvanta::config
