#pragma once
// The menu-bar icon's images, drawn in code on a small RGBA canvas. Shapes are given in points and drawn
// at four pixels a point, so a 40 x 21 point icon is 160 x 84 pixels.

#include <cstdint>
#include <vector>

#include "platform/shell.hpp"

namespace kestro::app_shell {

// The four looks of the icon; the byte values are the ones the state keeps.
enum class TrayVisual : std::uint8_t { Idle = 0, Listening = 1, Busy = 2, Error = 3 };

// A colour's little-endian bytes are red, green, blue, alpha.
inline constexpr std::uint32_t kBlack = 0xFF000000u;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kBlue = 0xFFFF7A00u;   // 0, 122, 255
inline constexpr std::uint32_t kRed = 0xFF303BFFu;    // 255, 59, 48

class Canvas {
 public:
  static constexpr std::uint32_t kScale = 4;

  // A fully transparent canvas of `width_points` x `height_points`.
  Canvas(std::uint32_t width_points, std::uint32_t height_points);

  // Fills the rectangle (x, y, w, h) with corners of radius r, all in points. Pixels outside the canvas
  // are skipped; set pixels take the colour as it is, without blending.
  void rounded_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                    std::uint32_t colour);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  platform::RgbaImage take_image() &&;

 private:
  void set_pixel(std::int64_t column, std::int64_t row, std::uint32_t colour);

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> rgba_;
};

// The blue pill with six white bars, and with the red dot when `with_dot`.
platform::RgbaImage active_pill_icon(bool with_dot);
platform::RgbaImage tray_icon_image(TrayVisual visual);

}  // namespace kestro::app_shell
