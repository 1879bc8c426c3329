#pragma once
// How a menu-bar icon reads on a panel of one colour. A mark (the idle icon's bars) reads when each of
// its parts stands apart from what lies right around it, and either the part or that surround stands
// apart from the panel; an icon drawn on a plate of its own (the pills) reads when the plate stands apart
// from the panel. Both are measured on the pixels as the panel shows them (each laid over the panel).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/shell.hpp"
#include "support/contrast.hpp"

namespace kestro::testing {

struct MarkReading {
  int parts = 0;                // connected parts of the mask
  double weakest_part = 21;     // the least contrast of a part to its surround
  double weakest_presence = 21;  // the least contrast of a part, or of its surround, to the panel
};

inline Rgb shown_on(const platform::RgbaImage& image, int x, int y, const Rgb& panel) {
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) return panel;
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return over({image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]}, image.rgba[at + 3], panel);
}

// `mask` is the template image, `shown` what the tray file holds for it.
inline MarkReading read_mark(const platform::RgbaImage& mask, const platform::RgbaImage& shown, const Rgb& panel) {
  const int width = static_cast<int>(mask.width), height = static_cast<int>(mask.height);
  auto in_mask = [&](int x, int y) { return mask.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3] != 0; };
  std::vector<bool> seen(static_cast<std::size_t>(width) * height, false);
  MarkReading reading;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (seen[static_cast<std::size_t>(y) * width + x] || !in_mask(x, y)) continue;
      // One part: its bounding box, by a flood fill.
      int left = x, right = x, top = y, bottom = y;
      std::vector<std::pair<int, int>> pending{{x, y}};
      seen[static_cast<std::size_t>(y) * width + x] = true;
      while (!pending.empty()) {
        auto [px, py] = pending.back();
        pending.pop_back();
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const std::size_t at = static_cast<std::size_t>(ny) * width + nx;
          if (seen[at] || !in_mask(nx, ny)) continue;
          seen[at] = true;
          pending.push_back({nx, ny});
        }
      }
      ++reading.parts;
      const Rgb part = shown_on(shown, (left + right) / 2, (top + bottom) / 2, panel);
      // Just left of the part and just above it.
      for (const Rgb& around : {shown_on(shown, left - 2, (top + bottom) / 2, panel),
                                shown_on(shown, (left + right) / 2, top - 2, panel)}) {
        reading.weakest_part = std::min(reading.weakest_part, contrast_ratio(part, around));
        reading.weakest_presence =
            std::min(reading.weakest_presence, std::max(contrast_ratio(part, panel), contrast_ratio(around, panel)));
      }
    }
  }
  return reading;
}

// The plate's colour, at the image's centre row, a few pixels in from the left edge.
inline double plate_contrast(const platform::RgbaImage& shown, const Rgb& panel) {
  return contrast_ratio(shown_on(shown, 8, static_cast<int>(shown.height) / 2, panel), panel);
}

}  // namespace kestro::testing
