#pragma once
// The application's icon, compiled in: PNG images of the sizes that desktops look for, rendered at build
// time from the drawing that the pages show as their icon, and that drawing itself (SVG).

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestro::app {

// The icon's name in the icon theme, which the desktop entries give as their `Icon=`.
inline constexpr const char* kAppIconName = "kestro";

struct AppIconImage {
  std::uint32_t size = 0;  // width and height in pixels; 0 for the scalable drawing
  std::span<const std::byte> bytes;
};

// The PNG images from the smallest to the largest, then the drawing.
std::span<const AppIconImage> app_icon_images();

}  // namespace kestro::app
