#pragma once
// Constant data generated when the program is built: the placeholder page,
// stored Brotli-compressed, and the default window icon.

#include <array>
#include <cstdint>
#include <span>

namespace orvanta::config {

// assets/placeholder/index.html, compressed by the brotli tool.
extern const std::span<const std::uint8_t> PLACEHOLDER_PAGE;

// 32 x 32 pixels, rows top to bottom, RGBA, alpha not premultiplied
// (drawn by tools/icon-gen, the same image as icons/32x32.png).
extern const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON;

}  // namespace orvanta::config
