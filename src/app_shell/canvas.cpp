/*
 * Draws the tray icon's images: fixed shape tables in points are painted onto a Canvas, which
 * scales them by kScale into an RGBA byte buffer, and tray_icon_image picks the shapes for each
 * TrayVisual. Each shape is one rounded_rect call, clipped pixel by pixel in set_pixel, and a
 * later shape overwrites an earlier one without blending, so the pill goes down before its bars,
 * dot or exclamation mark. take_image moves the buffer out, so a canvas yields one image.
 */
#include "app_shell/canvas.hpp"

#include <algorithm>
#include <array>

namespace kestro::app_shell {
namespace {

struct Shape {
  std::uint32_t x, y, w, h, r;
};

constexpr std::array<Shape, 6> kIdleBars{{{1, 8, 2, 3, 1}, {4, 5, 2, 9, 1}, {7, 2, 2, 15, 1},
                                          {10, 6, 2, 7, 1}, {13, 4, 2, 11, 1}, {16, 8, 2, 3, 1}}};
constexpr Shape kPill{0, 0, 40, 21, 7};
// The bars inside a pill start at this column (points); the pill with the exclamation mark moves them left.
constexpr std::array<Shape, 6> kPillBars{{{0, 9, 2, 3, 1}, {3, 6, 2, 9, 1}, {6, 3, 2, 15, 1},
                                          {9, 7, 2, 7, 1}, {12, 5, 2, 11, 1}, {15, 9, 2, 3, 1}}};
// The bars span 17 points from their start, so a shift of 7 puts them at columns 7 to 24, clear of
// the dot at 28; the error shift of 5 gives 5 to 22, clear of the mark at 30.
constexpr std::uint32_t kActiveBarsLeft = 7;
constexpr std::uint32_t kErrorBarsLeft = 5;
constexpr Shape kDot{28, 7, 7, 7, 3};
constexpr Shape kExclamationStroke{30, 4, 2, 9, 1};
constexpr Shape kExclamationPoint{30, 15, 2, 2, 1};

// shift_x moves a shape only horizontally, which lets one bar table serve both pills.
void draw(Canvas& canvas, const Shape& s, std::uint32_t colour, std::uint32_t shift_x = 0) {
  canvas.rounded_rect(s.x + shift_x, s.y, s.w, s.h, s.r, colour);
}

void draw_pill_bars(Canvas& canvas, std::uint32_t left) {
  for (const Shape& bar : kPillBars) draw(canvas, bar, kWhite, left);
}

}  // namespace

Canvas::Canvas(std::uint32_t width_points, std::uint32_t height_points)
    : width_(width_points * kScale), height_(height_points * kScale),
      rgba_(static_cast<std::size_t>(width_) * height_ * 4, 0) {}

void Canvas::set_pixel(std::int64_t column, std::int64_t row, std::uint32_t colour) {
  if (column < 0 || row < 0 || column >= width_ || row >= height_) return;
  const std::size_t at = (static_cast<std::size_t>(row) * width_ + static_cast<std::size_t>(column)) * 4;
  // Stores the colour's bytes lowest first: kRed 0xFF303BFF becomes 0xFF, 0x3B, 0x30, 0xFF, that
  // is red 255, green 59, blue 48, alpha 255.
  for (std::size_t byte = 0; byte < 4; ++byte) rgba_[at + byte] = static_cast<std::uint8_t>(colour >> (8 * byte));
}

// Signed 64-bit throughout: a pixel left of or above its corner's centre gives a negative distance,
// which unsigned arithmetic would wrap into a huge one.
void Canvas::rounded_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                          std::uint32_t colour) {
  const std::int64_t s = kScale;
  const std::int64_t left = std::int64_t{x} * s, top = std::int64_t{y} * s;
  const std::int64_t width = std::int64_t{w} * s, height = std::int64_t{h} * s;
  // The pill's r of 7 gives 28 pixels; with width 160 and height 84 the cap is min(28, 80, 42) =
  // 28.
  const std::int64_t radius = std::min({std::int64_t{r} * s, width / 2, height / 2});
  // A radius reaching half the smaller side fills a plain rectangle: a 2-point bar with r of 1
  // gives radius 4 against width 8, so 8 >= 8 and the bar is filled square.
  const bool plain = radius == 0 || 2 * radius >= std::min(width, height);
  for (std::int64_t row = top; row < top + height; ++row) {
    for (std::int64_t column = left; column < left + width; ++column) {
      if (!plain) {
        // Each pixel is measured from the nearest point of the rectangle inset by the radius;
        // along the straight edges that point is the pixel itself, so only corner pixels can lie
        // beyond it. Pill pixel (0, 0): centre (28, 28), 784 + 784 = 1568 > 784, so it stays
        // transparent.
        const std::int64_t cx = std::clamp(column, left + radius, left + width - 1 - radius);
        const std::int64_t cy = std::clamp(row, top + radius, top + height - 1 - radius);
        const std::int64_t dx = column - cx, dy = row - cy;
        if (dx * dx + dy * dy > radius * radius) continue;
      }
      set_pixel(column, row, colour);
    }
  }
}

// Callable only on an rvalue: the pixel buffer moves into the image and the canvas is left empty.
platform::RgbaImage Canvas::take_image() && { return platform::RgbaImage{std::move(rgba_), width_, height_}; }

platform::RgbaImage active_pill_icon(bool with_dot) {
  Canvas canvas(kPill.w, kPill.h);
  draw(canvas, kPill, kBlue);
  draw_pill_bars(canvas, kActiveBarsLeft);
  if (with_dot) draw(canvas, kDot, kRed);
  return std::move(canvas).take_image();
}

platform::RgbaImage tray_icon_image(TrayVisual visual) {
  switch (visual) {
    case TrayVisual::Listening:
      return active_pill_icon(true);
    case TrayVisual::Busy:
      return active_pill_icon(false);
    case TrayVisual::Error: {
      Canvas canvas(kPill.w, kPill.h);
      draw(canvas, kPill, kRed);
      draw_pill_bars(canvas, kErrorBarsLeft);
      draw(canvas, kExclamationStroke, kWhite);
      draw(canvas, kExclamationPoint, kWhite);
      return std::move(canvas).take_image();
    }
    case TrayVisual::Idle:
      break;
  }
  // Idle gets a smaller 20 x 18 point canvas of black bars with no pill; a byte value outside the
  // four enumerators also lands here.
  Canvas canvas(20, 18);
  for (const Shape& bar : kIdleBars) draw(canvas, bar, kBlack);
  return std::move(canvas).take_image();
}

}  // namespace kestro::app_shell
