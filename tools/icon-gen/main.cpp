// Draws the application icon and writes it in every form the build needs:
// the 32-pixel RGBA constant for the window shell, the packaged PNG files and
// the .ico with its six sizes.
//
//   icon-gen <output-dir>
//     <output-dir>/default_window_icon.cpp
//     <output-dir>/icons/32x32.png, 128x128.png, icon.ico

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The design in unit coordinates: a black disc filling the square, a white
// upward triangle whose centroid is the disc's centre.
constexpr double TRIANGLE_HEIGHT = 0.45;
// With the height 0.45, the apex lies at 0.2 and the base at 0.65, so the centroid sits a third of
// the height above the base, at 0.5.
constexpr double APEX_Y = 0.5 - TRIANGLE_HEIGHT * 2 / 3;
constexpr double BASE_Y = 0.5 + TRIANGLE_HEIGHT / 3;
constexpr double HALF_BASE = 0.2598;  // equilateral: height / sqrt(3)
constexpr int SUBSAMPLES = 16;        // per axis, for the smoothed edges

// The disc has radius 0.5 centred at (0.5, 0.5), so the test compares the squared distance with
// 0.25.
bool in_disc(double x, double y) {
  const double dx = x - 0.5, dy = y - 0.5;
  return dx * dx + dy * dy <= 0.25;
}

// The half-width grows linearly from 0 at the apex to HALF_BASE at the base. Halfway down, at y =
// 0.425, it is 0.5 × 0.2598 ≈ 0.13.
bool in_triangle(double x, double y) {
  if (y < APEX_Y || y > BASE_Y) return false;
  const double half_width = (y - APEX_Y) / TRIANGLE_HEIGHT * HALF_BASE;
  return std::abs(x - 0.5) <= half_width;
}

// RGBA rows top to bottom, alpha not premultiplied, grey levels only.
Bytes draw(int size) {
  // Pixels are zero-initialised, so pixels the disc never touches stay fully transparent black.
  Bytes rgba(static_cast<std::size_t>(size) * size * 4, 0);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      int disc = 0, triangle = 0;
      for (int sy = 0; sy < SUBSAMPLES; ++sy) {
        for (int sx = 0; sx < SUBSAMPLES; ++sx) {
          // Samples sit at the centres of a 16×16 grid inside the pixel, mapped to unit
          // coordinates by dividing by the image size.
          const double x = (column + (sx + 0.5) / SUBSAMPLES) / size;
          const double y = (row + (sy + 0.5) / SUBSAMPLES) / size;
          if (in_disc(x, y)) {
            ++disc;
            // Triangle samples are counted only inside the disc, so grey is the triangle's share
            // of the covered area.
            if (in_triangle(x, y)) ++triangle;
          }
        }
      }
      if (disc == 0) continue;
      // For a pixel wholly inside the disc and half inside the triangle, alpha is 255 and grey is
      // lround(127.5) = 128. Along the disc's rim, alpha falls with coverage while grey keeps the
      // colour unmixed, because alpha is not premultiplied.
      const auto grey = static_cast<std::uint8_t>(std::lround(255.0 * triangle / disc));
      const auto alpha = static_cast<std::uint8_t>(std::lround(255.0 * disc / (SUBSAMPLES * SUBSAMPLES)));
      auto* pixel = &rgba[(static_cast<std::size_t>(row) * size + column) * 4];
      pixel[0] = pixel[1] = pixel[2] = grey;
      pixel[3] = alpha;
    }
  }
  return rgba;
}

void put_u32_be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes the length, type, data and CRC. Per PNG, the CRC covers the type and data but not the
// length, which is why it starts at `start`.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32_be(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG, no filtering, no ancillary chunks: the same bytes on every build.
Bytes encode_png(const Bytes& rgba, int size) {
  Bytes raw;
  for (int row = 0; row < size; ++row) {
    // Each scanline is prefixed with filter type 0 (None), as PNG requires.
    raw.push_back(0);
    const auto* begin = &rgba[static_cast<std::size_t>(row) * size * 4];
    raw.insert(raw.end(), begin, begin + size * 4);
  }
  // compressBound gives the worst-case size. The buffer is shrunk to the real size after compress2
  // at level 9.
  uLongf compressed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes compressed(compressed_size);
  // Compression failure ends the whole program with status 1 instead of returning an error.
  if (compress2(compressed.data(), &compressed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    std::fprintf(stderr, "icon-gen: compression failed\n");
    std::exit(1);
  }
  compressed.resize(compressed_size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_u32_be(header, static_cast<std::uint32_t>(size));
  put_u32_be(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter set, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", compressed);
  put_chunk(png, "IEND", {});
  return png;
}

// An icon file of PNG-compressed images, in the order given.
Bytes encode_ico(const std::vector<int>& sizes) {
  std::vector<Bytes> images;
  for (int size : sizes) images.push_back(encode_png(draw(size), size));
  Bytes ico;
  put_le(ico, 0, 2);  // reserved
  put_le(ico, 1, 2);  // icon
  put_le(ico, static_cast<std::uint32_t>(images.size()), 2);
  // Image data begins after the 6-byte header and one 16-byte directory entry per image. For six
  // images that is 6 + 96 = 102.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto dimension = static_cast<std::uint32_t>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0 means 256
    put_le(ico, dimension, 1);
    put_le(ico, dimension, 1);
    put_le(ico, 0, 1);   // no palette
    put_le(ico, 0, 1);   // reserved
    put_le(ico, 1, 2);   // colour planes
    put_le(ico, 32, 2);  // bits per pixel
    put_le(ico, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(ico, offset, 4);
    // Each image's offset is the previous one plus its PNG size, matching the order in which the
    // images are appended below.
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

// Expects the 32-pixel image: 32 × 32 × 4 = 4096 bytes, the declared array length. The bytes are
// written as decimals, 16 per line with a 4-space indent, giving 256 lines.
std::string icon_source(const Bytes& rgba) {
  std::string text =
      "// Generated by tools/icon-gen: the default window icon, 32 x 32 RGBA.\n"
      "#include \"config/built_in_assets.h\"\n\n"
      "namespace orvanta::config {\n\n"
      "const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON = {\n";
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    char byte[16];
    std::snprintf(byte, sizeof byte, "%s%u,", i % 16 == 0 ? "    " : " ", rgba[i]);
    text += byte;
    if (i % 16 == 15) text += '\n';
  }
  text += "};\n\n}  // namespace orvanta::config\n";
  return text;
}

// Success is the stream's state after the write, so an open failure and a short write both give
// false.
bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  return write_file(path, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2, distinct from status 1 for I/O failures.
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon-gen <output-dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code error;
  std::filesystem::create_directories(out / "icons", error);
  if (error) {
    std::fprintf(stderr, "icon-gen: %s\n", error.message().c_str());
    return 1;
  }
  const Bytes window_icon = draw(32);
  const std::string source = icon_source(window_icon);
  // The writes chain with &&, so the first failure skips the remaining files. The window icon's
  // pixels are drawn once and reused for the source file and the 32×32 PNG.
  const bool written = write_file(out / "default_window_icon.cpp", source.data(), source.size()) &&
                       write_file(out / "icons" / "32x32.png", encode_png(window_icon, 32)) &&
                       write_file(out / "icons" / "128x128.png", encode_png(draw(128), 128)) &&
                       write_file(out / "icons" / "icon.ico", encode_ico({32, 16, 24, 48, 64, 256}));
  if (!written) {
    std::fprintf(stderr, "icon-gen: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
