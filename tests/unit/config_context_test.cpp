#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/built_in_assets.h"

using namespace orvanta::config;

namespace {

const BuildVariant RELEASE{
    .service_domain = "orvanta.tv",
    .web_root = "https://orvanta.tv/",
    .identifier = "tv.orvanta.desktop",
    .dev_build = false,
};

AppContext context_for(const BuildVariant& variant) {
  auto context = build_context(variant);
  EXPECT_TRUE(context.has_value()) << context.error();
  return context ? std::move(*context) : AppContext{};
}

std::string asset_text(const AssetTable& assets, const std::string& path) {
  auto bytes = assets.get(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// RGBA rows of a PNG as decoded by gdk-pixbuf, or nothing.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Decoded> decode_png(const std::uint8_t* data, std::size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  std::optional<Decoded> out;
  if (gdk_pixbuf_loader_write(loader, data, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr && gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
      Decoded decoded{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
      for (int row = 0; row < decoded.height; ++row)
        decoded.rgba.insert(decoded.rgba.end(), pixels + row * stride, pixels + row * stride + decoded.width * 4);
      out = std::move(decoded);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

std::uint32_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

}  // namespace

TEST(AppContext, DescribesTheProgram) {
  const AppContext context = context_for(RELEASE);
  const auto& description = context.description;
  EXPECT_EQ(description.identity.product_name, "Orvanta");
  EXPECT_EQ(description.identity.version, "1.0.1");
  EXPECT_EQ(description.identity.identifier, "tv.orvanta.desktop");

  ASSERT_EQ(description.windows.size(), 1u);
  const auto& main = description.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "https://orvanta.tv/");
  EXPECT_EQ(main.title, "Orvanta");
  EXPECT_EQ(main.width, 1366);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.devtools);
  EXPECT_TRUE(main.visible && main.focus && main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.decorations && main.javascript && main.drag_drop);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.always_on_top || main.incognito ||
               main.zoom_hotkeys);

  EXPECT_FALSE(description.security.csp.has_value());
  EXPECT_FALSE(description.security.dev_csp.has_value());
  EXPECT_TRUE(description.security.csp_modification_disabled);
  EXPECT_FALSE(description.security.freeze_prototype);
  EXPECT_TRUE(description.security.headers.empty());
  EXPECT_FALSE(description.tray_icon);
  EXPECT_FALSE(description.global_shell_object);

  EXPECT_EQ(description.build.frontend_dist, "../dist-placeholder");
  EXPECT_FALSE(description.build.dev_url.has_value());
  EXPECT_EQ(description.packaging.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
  EXPECT_EQ(description.packaging.external_bin, std::vector<std::string>{"binaries/mpv"});
  EXPECT_TRUE(description.packaging.resources.empty());

  ASSERT_EQ(description.plugins.size(), 1u);
  ASSERT_TRUE(description.plugins.contains("deep-link"));
  EXPECT_EQ(description.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["orvanta"]}})");

  EXPECT_EQ(context.package.name, "Orvanta");
  EXPECT_EQ(context.package.version, (SemVer{1, 0, 1, "", ""}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");
  EXPECT_EQ(context.package.package_name, "orvanta-desktop");
  EXPECT_TRUE(context.plugin_scripts.empty());
  EXPECT_EQ(context.access.allowed_commands.size(), 92u);
}

TEST(AppContext, FollowsTheBuildVariant) {
  BuildVariant dev = RELEASE;
  dev.dev_build = true;
  dev.web_root = "http://localhost:3000/";
  const AppContext context = context_for(dev);
  EXPECT_EQ(context.description.windows.at(0).url, "http://localhost:3000/");
  EXPECT_EQ(context.access.allowed_commands.at("window.title").size(), 5u);
  EXPECT_EQ(context_for(RELEASE).access.allowed_commands.at("window.title").size(), 4u);

  BuildVariant broken = RELEASE;
  broken.web_root = "not a url";
  EXPECT_FALSE(build_context(broken).has_value());
}

TEST(AppContext, CompiledVariantDerivesFromTheDomain) {
  const BuildVariant variant = compiled_variant();
  // The domain reversed, then the desktop client: orvanta.tv gives tv.orvanta.desktop.
  std::string reversed;
  std::string_view domain = variant.service_domain;
  while (!domain.empty()) {
    const auto dot = domain.rfind('.');
    reversed += std::string(dot == std::string_view::npos ? domain : domain.substr(dot + 1)) + ".";
    domain = dot == std::string_view::npos ? std::string_view() : domain.substr(0, dot);
  }
  EXPECT_EQ(variant.identifier, reversed + "desktop");
  EXPECT_EQ(variant.web_root.empty(), false);
  EXPECT_EQ(generated_context().description.identity.identifier, variant.identifier);
}

TEST(AssetTable, ServesThePlaceholderPageDecompressed) {
  const AppContext context = context_for(RELEASE);
  ASSERT_EQ(context.assets.entries.size(), 1u);
  ASSERT_TRUE(context.assets.entries.contains("/index.html"));
  // Stored compressed, and referenced rather than copied.
  EXPECT_EQ(context.assets.entries.at("/index.html").data(), PLACEHOLDER_PAGE.data());
  EXPECT_LT(PLACEHOLDER_PAGE.size(), 700u);

  const std::string page = asset_text(context.assets, "/index.html");
  EXPECT_EQ(page.size(), 1394u);
  std::ifstream source(ORVANTA_SOURCE_DIR "/assets/placeholder/index.html", std::ios::binary);
  EXPECT_EQ(page, std::string(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()));
  for (const char* part : {"<!DOCTYPE html>", "<html lang=\"es\">", "width=device-width, initial-scale=1.0",
                           "<title>Orvanta</title>", "<h1>Orvanta</h1>", "<p>Cargando...</p>", "#0b0b0b",
                           "linear-gradient(135deg, #fbbf24, #f59e0b)", "rgba(251, 191, 36, 0.2)", "0.8s linear infinite"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
  EXPECT_FALSE(context.assets.get("/").has_value());
  EXPECT_FALSE(context.assets.get("index.html").has_value());
}

TEST(AssetTable, RefusesADamagedEntry) {
  struct Case {
    const char* what;
    std::span<const std::uint8_t> bytes;
  };
  static const std::uint8_t GARBAGE[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const Case cases[] = {
      {"truncated", PLACEHOLDER_PAGE.first(PLACEHOLDER_PAGE.size() / 2)},
      {"empty", {}},
      {"not brotli", GARBAGE},
  };
  for (const auto& c : cases) {
    AssetTable table;
    table.entries.emplace("/index.html", c.bytes);
    EXPECT_FALSE(table.get("/index.html").has_value()) << c.what;
  }
}

TEST(DefaultWindowIcon, IsAWhiteTriangleInASmoothBlackDisc) {
  const AppContext context = context_for(RELEASE);
  const auto& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), DEFAULT_WINDOW_ICON.data());

  const auto pixel = [&](int x, int y) { return icon.rgba.subspan(static_cast<std::size_t>(y * 32 + x) * 4, 4); };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  for (auto [x, y] : {std::pair{16, 16}, {15, 15}, {15, 16}, {16, 15}}) {
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(x, y).begin(), pixel(x, y).end()), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  }
  // Black and opaque between the triangle and the rim; partial alpha on the rim.
  EXPECT_EQ(std::vector<std::uint8_t>(pixel(16, 28).begin(), pixel(16, 28).end()), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  int partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto p = pixel(x, y);
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "grey at " << x << "," << y;
      partial += p[3] > 0 && p[3] < 255;
    }
  }
  EXPECT_GT(partial, 20);
}

TEST(IconFiles, HoldTheSameDesign) {
  const std::filesystem::path icons = ORVANTA_BINARY_DIR "/icons";
  const auto png32 = read_file(icons / "32x32.png");
  auto decoded32 = decode_png(png32.data(), png32.size());
  ASSERT_TRUE(decoded32.has_value());
  EXPECT_EQ(decoded32->rgba, std::vector<std::uint8_t>(DEFAULT_WINDOW_ICON.begin(), DEFAULT_WINDOW_ICON.end()));

  const auto png128 = read_file(icons / "128x128.png");
  auto decoded128 = decode_png(png128.data(), png128.size());
  ASSERT_TRUE(decoded128.has_value());
  EXPECT_EQ(decoded128->width, 128);
  EXPECT_EQ(decoded128->height, 128);

  // The .ico: a directory of six PNG images, 32, 16, 24, 48, 64 and 256 pixels.
  const auto ico = read_file(icons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(ico, 0, 2), 0u);
  EXPECT_EQ(little_endian(ico, 2, 2), 1u);
  ASSERT_EQ(little_endian(ico, 4, 2), 6u);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    EXPECT_EQ(ico.at(entry), sizes[i] % 256);  // 0 stands for 256
    EXPECT_EQ(ico.at(entry + 1), sizes[i] % 256);
    EXPECT_EQ(little_endian(ico, entry + 6, 2), 32u);
    const std::uint32_t length = little_endian(ico, entry + 8, 4);
    const std::uint32_t offset = little_endian(ico, entry + 12, 4);
    ASSERT_LE(static_cast<std::size_t>(offset) + length, ico.size());
    auto image = decode_png(ico.data() + offset, length);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, sizes[i]);
    EXPECT_EQ(image->height, sizes[i]);
    if (sizes[i] == 32) {
      EXPECT_EQ(image->rgba, decoded32->rgba);
    }
  }
}
