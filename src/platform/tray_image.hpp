#pragma once
// How the tray shows a template image. A template image is an alpha mask that a menu bar tints to suit
// itself. Tray hosts here draw icons as they are, and a panel need not follow the desktop's theme (a
// stock Xfce panel is dark under a light theme), so the shell draws the mask itself: in the desktop's ink
// (black for a light theme, white for a dark one) inside an outline of the other colour, one point (four
// pixels of the 4x images) wide. One of the two then stands out from any panel, dark or light, and the
// ink stands out from the outline. Header-only, shared by the shell's backend module and tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/shell.hpp"

namespace kestro::platform::rules {

inline constexpr int kTemplateOutlinePixels = 4;

namespace detail {

// The distance from pixel (x, y) to the nearest pixel of the mask, when one lies within `reach`.
inline double distance_to_mask(const RgbaImage& mask, int x, int y, int reach) {
  double nearest = reach + 1.0;
  const int width = static_cast<int>(mask.width), height = static_cast<int>(mask.height);
  for (int row = std::max(0, y - reach); row <= std::min(height - 1, y + reach); ++row) {
    for (int column = std::max(0, x - reach); column <= std::min(width - 1, x + reach); ++column) {
      if (mask.rgba[(static_cast<std::size_t>(row) * width + column) * 4 + 3] == 0) continue;
      nearest = std::min(nearest, std::hypot(column - x, row - y));
    }
  }
  return nearest;
}

}  // namespace detail

inline RgbaImage tint_template_image(const RgbaImage& mask, bool dark_theme) {
  const std::uint8_t ink = dark_theme ? 255 : 0;
  const std::uint8_t outline = 255 - ink;
  RgbaImage tinted = mask;
  if (mask.rgba.size() != std::size_t{mask.width} * mask.height * 4) return tinted;
  const int reach = kTemplateOutlinePixels + 1;
  for (std::uint32_t y = 0; y < mask.height; ++y) {
    for (std::uint32_t x = 0; x < mask.width; ++x) {
      const std::size_t at = (std::size_t{y} * mask.width + x) * 4;
      const int alpha = mask.rgba[at + 3];
      if (alpha > 0) {
        // The mask's own pixel: the ink, over the outline where the mask is partly clear.
        const auto level = static_cast<std::uint8_t>((ink * alpha + outline * (255 - alpha) + 127) / 255);
        tinted.rgba[at] = tinted.rgba[at + 1] = tinted.rgba[at + 2] = level;
        tinted.rgba[at + 3] = 255;
        continue;
      }
      // Around the mask: the outline, smoothed where its edge falls between pixels.
      const double distance = detail::distance_to_mask(mask, static_cast<int>(x), static_cast<int>(y), reach);
      const double cover = std::clamp(kTemplateOutlinePixels + 1.0 - distance, 0.0, 1.0);
      tinted.rgba[at] = tinted.rgba[at + 1] = tinted.rgba[at + 2] = outline;
      tinted.rgba[at + 3] = static_cast<std::uint8_t>(std::lround(cover * 255));
    }
  }
  return tinted;
}

}  // namespace kestro::platform::rules
