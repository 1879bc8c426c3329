/*
 * Reads screenshots of the application's windows. Button squares are placed by fixed geometry, and
 * their pixels are compared by contrast and luminance against a page colour sampled just below the
 * buttons. These measurements decide whether a page has painted and in which theme, and gtest
 * expectations check them. Captures are repeated until two in a row match, or recorded frame by
 * frame from the moment the window maps. A pointer drag checks that the window follows.
 */
#include "support/window_look.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "support/eventually.hpp"

namespace kestro::testing {

XPoint button_corner(int width, ButtonSide side, int index) {
  // Example: width 800, right side, index 1 gives from_edge 18 + 36 = 54 and a corner at x 800 −
  // 54 − 30 = 716, y 20; index 0 on the left is at x 18.
  const int from_edge = kButtonsInset + index * (kButtonSize + kButtonGap);
  return {side == ButtonSide::Left ? from_edge : width - from_edge - kButtonSize, kButtonsTop};
}

XPoint button_centre(int width, ButtonSide side, int index) {
  const XPoint corner = button_corner(width, side, index);
  return {corner.x + kButtonSize / 2, corner.y + kButtonSize / 2};
}

Rgb rgb_of(const XCapture::Pixel& p) { return {p.red, p.green, p.blue}; }

ButtonInk ink_of_button(const XCapture& shot, int index, ButtonSide side) {
  ButtonInk ink;
  const XPoint first = button_corner(shot.width, side, 0);
  // The page is always sampled below button 0, at its x + 2 and y 20 + 30 + 8 = 58, so every
  // button is measured against the same colour.
  ink.page = rgb_of(shot.at(first.x + 2, first.y + kButtonSize + 8));
  const XPoint corner = button_corner(shot.width, side, index);
  for (int y = corner.y; y < corner.y + kButtonSize; ++y) {
    for (int x = corner.x; x < corner.x + kButtonSize; ++x) {
      const Rgb pixel = rgb_of(shot.at(x, y));
      const double contrast = contrast_ratio(pixel, ink.page);
      // Below 1.25:1 a pixel counts as page. Between 1.25 and 4.5 it counts as symbol but not
      // readable.
      if (contrast < 1.25) continue;
      ++ink.count;
      if (contrast < 4.5) continue;
      ++ink.readable;
      ink.luminance += relative_luminance(pixel);
    }
  }
  // With no readable pixels the mean stays 0.
  if (ink.readable > 0) ink.luminance /= ink.readable;
  return ink;
}

// Relative luminance between 0.1 and 0.5 is neither dark nor light, so both tests fail.
bool page_is_dark(const Rgb& page) { return relative_luminance(page) < 0.1; }
bool page_is_light(const Rgb& page) { return relative_luminance(page) > 0.5; }

bool shows_a_page(const XCapture& shot) {
  std::set<std::uint32_t> colours;
  // The scan stops once 64 distinct packed RGB values are seen. An empty or nearly plain capture
  // stays below that count.
  for (std::size_t at = 0; at + 2 < shot.rgb.size() && colours.size() < 64; at += 3) {
    colours.insert(shot.rgb[at] << 16 | shot.rgb[at + 1] << 8 | shot.rgb[at + 2]);
  }
  return colours.size() >= 64;
}

XCapture settled_capture(XProbe& x, XProbe::WindowId window, bool* painted,
                         const std::function<bool(const XCapture&)>& ready) {
  XCapture shot;
  *painted = eventually([&] {
    // The first capture is compared with an empty one, so at least two captures are needed. On
    // timeout the last capture is still returned, with `painted` false.
    XCapture previous = std::move(shot);
    shot = x.capture(window);
    return shows_a_page(shot) && shot.rgb == previous.rgb && (!ready || ready(shot));
  }, std::chrono::seconds(90));
  return shot;
}

MainColour main_colour_of(const XCapture& shot) {
  std::map<std::uint32_t, int> counts;
  for (std::size_t at = 0; at + 2 < shot.rgb.size(); at += 3) {
    ++counts[static_cast<std::uint32_t>(shot.rgb[at] << 16 | shot.rgb[at + 1] << 8 | shot.rgb[at + 2])];
  }
  std::uint32_t most = 0;
  int best = 0;
  for (const auto& [colour, count] : counts) {
    // Only a strictly greater count replaces the best, and the map runs in ascending colour order,
    // so a tie keeps the lowest packed colour. An empty shot gives black with share 0.
    if (count > best) best = count, most = colour;
  }
  const std::size_t pixels = shot.rgb.size() / 3;
  return {{static_cast<int>(most >> 16), static_cast<int>((most >> 8) & 0xff), static_cast<int>(most & 0xff)},
          pixels == 0 ? 0.0 : static_cast<double>(best) / static_cast<double>(pixels)};
}

std::vector<SeenFrame> frames_from_map(XProbe& x, std::string_view title, const std::function<bool(const XCapture&)>& enough,
                                       std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + limit;
  std::vector<SeenFrame> frames;
  XProbe::WindowId window = 0;
  while (Clock::now() < give_up) {
    // Once found, the window id is kept. Until then, and while captures come back empty, the loop
    // retries every millisecond.
    if (window == 0) window = x.find_window(title).value_or(0);
    XCapture shot = window != 0 ? x.capture(window) : XCapture{};
    if (shot.rgb.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const bool done = enough(shot);
    // A capture identical to the last kept one is dropped, but `enough` is still asked of it.
    if (frames.empty() || shot.rgb != frames.back().shot.rgb) frames.push_back({Clock::now(), std::move(shot)});
    if (done) break;
  }
  return frames;
}

double share_differing(const XCapture& part, const XCapture& whole, XPoint at) {
  int differing = 0;
  for (int y = 0; y < part.height; ++y) {
    for (int x = 0; x < part.width; ++x) {
      if (!(rgb_of(part.at(x, y)) == rgb_of(whole.at(at.x + x, at.y + y)))) ++differing;
    }
  }
  // Example: a 10 × 10 part with 25 differing pixels gives 0.25. A zero-area part gives 0.
  return part.width * part.height == 0 ? 0 : static_cast<double>(differing) / (part.width * part.height);
}

bool shows_the_page_in(const XCapture& shot, bool dark, ButtonSide side) {
  if (!shows_a_page(shot)) return false;
  const ButtonInk ink = ink_of_button(shot, 0, side);
  // At least 8 readable pixels, at least half of the symbol readable, and lighter than a dark page
  // or darker than a light one.
  const bool readable = ink.readable >= 8 && ink.readable * 2 >= ink.count &&
                        (dark ? ink.luminance > relative_luminance(ink.page) : ink.luminance < relative_luminance(ink.page));
  return (dark ? page_is_dark(ink.page) : page_is_light(ink.page)) && readable;
}

void expect_readable_buttons(const XCapture& shot, bool dark, const std::filesystem::path& screenshot, ButtonSide side) {
  // Buttons 0 and 1, close and minimise in the layouts the header names.
  for (int index : {0, 1}) {
    const ButtonInk ink = ink_of_button(shot, index, side);
    EXPECT_GE(ink.readable, 8) << "no readable symbol on window button " << index << " (" << screenshot << ")";
    EXPECT_GE(ink.readable * 2, ink.count) << "window button " << index << ": " << ink.readable << " of " << ink.count
                                           << " pixels of its symbol stand 4.5:1 from the page (" << screenshot << ")";
    if (dark) {
      EXPECT_GT(ink.luminance, relative_luminance(ink.page)) << "button " << index;
    } else {
      EXPECT_LT(ink.luminance, relative_luminance(ink.page)) << "button " << index;
    }
  }
}

void expect_drags_from(XProbe& x, XProbe::WindowId window, XPoint grip, const std::string& what) {
  ASSERT_TRUE(eventually([&] { return x.input_free(); }));
  const XPoint start = x.position(window);
  const XPoint pressed{start.x + grip.x, start.y + grip.y};
  x.move_pointer(pressed);
  x.press_button(true);
  // Four steps of (−15, +10) add up to the (−60, +40) expected below. After the first step the
  // loop waits up to 5 s for the window to start moving, and ignores the result, so the remaining
  // steps come once the drag has begun.
  for (int step = 1; step <= 4; ++step) {
    x.move_pointer({pressed.x - 15 * step, pressed.y + 10 * step});
    if (step == 1) (void)eventually([&] { return !(x.position(window) == start); }, std::chrono::seconds(5));
  }
  const XPoint moved{start.x - 60, start.y + 40};
  EXPECT_TRUE(eventually([&] { return x.position(window) == moved; }))
      << what << " at " << x.position(window).x << "," << x.position(window).y << " from " << start.x << ","
      << start.y;
  // The button is released even when the expectation failed, so later tests start with it up.
  x.press_button(false);
  ASSERT_TRUE(eventually([&] { return x.input_free(); }));
}

}  // namespace kestro::testing
