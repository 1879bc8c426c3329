#pragma once
// How the tray shows a template image. A template image is an alpha mask that a menu bar tints to suit
// itself; tray hosts here draw icons as they are, so the shell tints the mask itself: white on a desktop
// that prefers a dark theme, black otherwise. Header-only, shared by the shell's backend module and tests.

#include <cstddef>
#include <cstdint>

#include "platform/shell.hpp"

namespace kestro::platform::rules {

inline RgbaImage tint_template_image(const RgbaImage& mask, bool dark_theme) {
  const std::uint8_t level = dark_theme ? 255 : 0;
  RgbaImage tinted = mask;
  for (std::size_t at = 0; at + 3 < tinted.rgba.size(); at += 4) {
    tinted.rgba[at] = tinted.rgba[at + 1] = tinted.rgba[at + 2] = level;
  }
  return tinted;
}

}  // namespace kestro::platform::rules
