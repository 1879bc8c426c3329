// The icon images, probed pixel by pixel. Each expected colour is worked out by hand beside its probe:
// shapes are in points at 4 pixels a point, and a corner pixel is set when its distance to the corner's
// centre (the pixel clamped into the inner rectangle) is at most the radius.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "app_shell/canvas.hpp"
#include "platform/tray_image.hpp"
#include "support/tray_mark.hpp"

namespace kestro::app_shell {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Colours are RGBA in byte order; kClear has zero alpha.
constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kBlackPixel{0, 0, 0, 255};
constexpr Pixel kWhitePixel{255, 255, 255, 255};
constexpr Pixel kBluePixel{0, 122, 255, 255};
constexpr Pixel kRedPixel{255, 59, 48, 255};

// Pixels are stored row by row at four bytes each, so in an 80-wide image pixel (2,1) starts at
// (1*80+2)*4 = 328. There is no bounds check, so every probe must lie inside the image.
Pixel pixel_at(const platform::RgbaImage& image, std::uint32_t column, std::uint32_t row) {
  const std::size_t at = (static_cast<std::size_t>(row) * image.width + column) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

struct Probe {
  std::uint32_t column;
  std::uint32_t row;
  Pixel expected;
  const char* why;
};

// The size and byte count are asserted before probing, so that no probe reads past the buffer.
void expect_probes(TrayVisual visual, std::uint32_t width, std::uint32_t height, std::initializer_list<Probe> probes) {
  const platform::RgbaImage image = tray_icon_image(visual);
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  ASSERT_EQ(image.rgba.size(), std::size_t{width} * height * 4);
  for (const Probe& probe : probes) {
    EXPECT_EQ(pixel_at(image, probe.column, probe.row), probe.expected)
        << "visual " << int(visual) << " at (" << probe.column << ", " << probe.row << "): " << probe.why;
  }
}

TEST(TrayIconImage, IdleBarsArePlainBlackRectangles) {
  // Idle is 80x72 pixels. A bar (x,y,w,h) in points covers columns 4x to 4(x+w)-1; the first bar,
  // (1,8,2,3), gives columns 4-11 and rows 32-43.
  expect_probes(TrayVisual::Idle, 80, 72,
                {
                    {4, 32, kBlackPixel, "first bar (1,8,2,3): columns 4-11, rows 32-43; R=4, 2R=W: plain, corner set"},
                    {11, 43, kBlackPixel, "first bar, last pixel"},
                    {3, 32, kClear, "left of the first bar"},
                    {12, 43, kClear, "right of the first bar"},
                    {4, 44, kClear, "below the first bar"},
                    {28, 8, kBlackPixel, "tallest bar (7,2,2,15): columns 28-35, rows 8-67, corner set"},
                    {35, 67, kBlackPixel, "tallest bar, last pixel"},
                    {28, 7, kClear, "above the tallest bar"},
                    {64, 32, kBlackPixel, "last bar (16,8,2,3): columns 64-71, rows 32-43"},
                    {79, 71, kClear, "bottom right corner of the canvas"},
                });
}

TEST(TrayIconImage, ListeningPillHasRoundCornersBarsAndRedDot) {
  // The pill fills the whole 160x84 canvas with a radius of 28 pixels, so a corner pixel is blue
  // when dx^2+dy^2 <= 784, measured from (28,28). For example, (9,9) gives 19^2*2 = 722, which is
  // inside.
  expect_probes(TrayVisual::Listening, 160, 84,
                {
                    {0, 0, kClear, "pill corner: R=28, centre (28,28), distance^2 1568 > 784"},
                    {8, 8, kClear, "pill corner: (-20,-20) gives 800 > 784"},
                    {9, 9, kBluePixel, "pill corner: (-19,-19) gives 722 <= 784"},
                    {28, 0, kBluePixel, "top edge where the corner ends: (0,-28) gives 784"},
                    {27, 0, kClear, "one left of it: 785 > 784"},
                    {159, 83, kClear, "opposite corner"},
                    {80, 42, kWhitePixel, "fifth bar (19,5,2,11): columns 76-83, rows 20-63"},
                    {72, 42, kBluePixel, "between the fourth bar (columns 64-71) and the fifth"},
                    {71, 28, kWhitePixel, "fourth bar (16,7,2,7): top right pixel, rows 28-55"},
                    {71, 27, kBluePixel, "just above the fourth bar"},
                    {28, 40, kWhitePixel, "first bar (7,9,2,3): columns 28-35, rows 36-47"},
                    {125, 41, kRedPixel, "dot (28,7,7,7,3): columns 112-139, rows 28-55, R=12"},
                    {112, 40, kRedPixel, "dot's left edge at its corner centre row: (-12,0) gives 144"},
                    {112, 39, kBluePixel, "one row up: (-12,-1) gives 145 > 144"},
                    {112, 28, kBluePixel, "dot's bounding corner: (-12,-12) gives 288"},
                    {139, 41, kRedPixel, "dot's right edge: (12,0)"},
                    {140, 41, kBluePixel, "right of the dot"},
                });
}

// Busy draws the same pill as Listening but without the red dot. The equality checks tie both
// visuals to active_pill_icon's flag.
TEST(TrayIconImage, BusyPillIsListeningWithoutTheDot) {
  expect_probes(TrayVisual::Busy, 160, 84,
                {
                    {125, 41, kBluePixel, "no dot"},
                    {112, 40, kBluePixel, "no dot"},
                    {80, 42, kWhitePixel, "fifth bar"},
                    {9, 9, kBluePixel, "pill corner inside"},
                    {8, 8, kClear, "pill corner outside"},
                });
  EXPECT_EQ(tray_icon_image(TrayVisual::Busy), active_pill_icon(false));
  EXPECT_EQ(tray_icon_image(TrayVisual::Listening), active_pill_icon(true));
}

TEST(TrayIconImage, ErrorPillIsRedWithBarsMovedLeftAndExclamationMark) {
  // The exclamation mark's stroke and point are probed as plain rectangles, with rows 52-59
  // between them left in the pill's red.
  expect_probes(TrayVisual::Error, 160, 84,
                {
                    {9, 9, kRedPixel, "pill corner inside"},
                    {8, 8, kClear, "pill corner outside"},
                    {27, 40, kWhitePixel, "first bar (5,9,2,3): columns 20-27, rows 36-47"},
                    {28, 40, kRedPixel, "right of the first bar"},
                    {120, 16, kWhitePixel, "stroke (30,4,2,9): columns 120-127, rows 16-51, plain"},
                    {127, 51, kWhitePixel, "stroke, last pixel"},
                    {124, 52, kRedPixel, "gap between stroke and point"},
                    {124, 59, kRedPixel, "gap, last row"},
                    {124, 60, kWhitePixel, "point (30,15,2,2): rows 60-67, plain"},
                    {127, 67, kWhitePixel, "point, last pixel"},
                    {124, 68, kRedPixel, "below the point"},
                    {119, 30, kRedPixel, "left of the stroke"},
                });
}

TEST(CanvasRoundedRect, PlainOrRoundAndClippedToTheCanvas) {
  struct Case {
    std::uint32_t x, y, w, h, r;
    std::uint32_t column, row;
    bool set;
    const char* why;
  };
  // Canvas(4,4) is 16x16 pixels, so the rectangle arguments also count 4 pixels each. The
  // (3,3,4,4) case runs past the edge, and its pixel (15,15) shows that the inside is kept.
  const Case cases[] = {
      {0, 0, 4, 4, 0, 0, 0, true, "radius 0: plain, the corner is set"},
      {0, 0, 4, 4, 2, 0, 0, true, "2R = W: plain"},
      {0, 0, 4, 4, 9, 0, 0, true, "a radius above half the size is cut to W/2: plain"},
      {0, 0, 6, 4, 1, 0, 0, false, "R=4, 2R=8 < 16: rounded; the corner (-4,-4) gives 32 > 16"},
      {0, 0, 6, 4, 1, 4, 0, true, "the top edge at the corner's centre column"},
      {0, 0, 6, 4, 1, 1, 1, false, "(-3,-3) gives 18 > 16: outside"},
      {0, 0, 6, 4, 1, 2, 1, true, "(-2,-3) gives 13 <= 16: inside"},
      {3, 3, 4, 4, 0, 15, 15, true, "a rectangle that runs past the canvas keeps the inside"},
      {0, 0, 0, 4, 0, 0, 0, false, "zero width draws nothing"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh canvas, so one case's pixels cannot satisfy another case's probe.
    Canvas canvas(4, 4);
    canvas.rounded_rect(c.x, c.y, c.w, c.h, c.r, kWhite);
    const std::size_t at = (std::size_t{c.row} * canvas.width() + c.column) * 4;
    // Only alpha is checked; 255 means the pixel was painted.
    EXPECT_EQ(canvas.rgba()[at + 3] == 255, c.set) << c.why;
  }
}

// The mask's pixels take the ink (mixed with the outline where the mask is partly clear), and the four
// pixels around it the outline's colour; beyond them the image stays clear.
TEST(TemplateTint, InkOnTheMaskInsideAnOutlineOfTheOtherColourFourPixelsWide) {
  // A 12x1 mask: pixel 0 is fully opaque, pixel 1 has alpha 128, and the rest are clear.
  platform::RgbaImage mask{std::vector<std::uint8_t>(12 * 4, 0), 12, 1};
  mask.rgba[3] = 255;
  mask.rgba[4 + 3] = 128;
  struct Case {
    bool dark;
    Pixel ink, half, outline, beyond;
  };
  // The half pixel mixes ink and outline. Black ink at alpha 128 over a white outline gives
  // 255-128 = 127; white ink over black gives 128. Beyond the outline the pixels are transparent,
  // yet keep the outline's colour bytes.
  const Case cases[] = {
      {false, kBlackPixel, {127, 127, 127, 255}, kWhitePixel, {255, 255, 255, 0}},
      {true, kWhitePixel, {128, 128, 128, 255}, kBlackPixel, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dark ? "dark theme" : "light theme");
    const platform::RgbaImage tinted = platform::rules::tint_template_image(mask, c.dark);
    ASSERT_EQ(tinted.width, 12u);
    ASSERT_EQ(tinted.height, 1u);
    EXPECT_EQ(pixel_at(tinted, 0, 0), c.ink);
    EXPECT_EQ(pixel_at(tinted, 1, 0), c.half);
    // Columns 2-5 are the four outline pixels that follow the mask's last pixel with any alpha.
    for (std::uint32_t column = 2; column <= 5; ++column) EXPECT_EQ(pixel_at(tinted, column, 0), c.outline) << column;
    for (std::uint32_t column = 6; column < 12; ++column) EXPECT_EQ(pixel_at(tinted, column, 0), c.beyond) << column;
  }
}

// Xfce's stock panel is dark under a light theme; other panels are light under a dark one. The idle bars
// read 3:1 on either, in either theme's ink, and so do the pills.
constexpr testing::Rgb kDarkPanel{0x35, 0x35, 0x35};
constexpr testing::Rgb kLightPanel{0xf0, 0xf0, 0xf0};

TEST(TrayIconOnPanels, TheIdleBarsReadOnDarkAndLightPanelsInEitherTheme) {
  // The untinted mask and the tinted image are both passed to read_mark. Each of the six parts,
  // and the mark's presence, must reach 3:1 against each panel.
  const platform::RgbaImage mask = tray_icon_image(TrayVisual::Idle);
  for (bool dark_theme : {false, true}) {
    const platform::RgbaImage shown = platform::rules::tint_template_image(mask, dark_theme);
    for (const testing::Rgb& panel : {kDarkPanel, kLightPanel}) {
      // The trace tells the panels apart by their red byte: 53 for the dark panel, 240 for the
      // light one.
      SCOPED_TRACE(std::string(dark_theme ? "dark" : "light") + " theme on panel " + std::to_string(panel.red));
      const testing::MarkReading reading = testing::read_mark(mask, shown, panel);
      EXPECT_EQ(reading.parts, 6);
      EXPECT_GE(reading.weakest_part, 3.0);
      EXPECT_GE(reading.weakest_presence, 3.0);
    }
  }
}

TEST(TrayIconOnPanels, ThePillsStandOutFromDarkAndLightPanels) {
  for (TrayVisual visual : {TrayVisual::Listening, TrayVisual::Busy, TrayVisual::Error}) {
    for (const testing::Rgb& panel : {kDarkPanel, kLightPanel}) {
      // The pills are measured as whole plates against the panel, for all three pill visuals on
      // both panels.
      EXPECT_GE(testing::plate_contrast(tray_icon_image(visual), panel), 3.0)
          << "visual " << int(visual) << " on panel " << panel.red;
    }
  }
}

}  // namespace
}  // namespace kestro::app_shell
