#pragma once
// How a window of the running application looks in a screenshot: whether its page shows and in which
// theme, and whether its window buttons (the GTK header bar over a top corner of the page) stand out from
// the page in the ink of that theme.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/contrast.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {

// The side of the window the desktop's layout puts the buttons on. GTK's own layout, which a desktop that
// sets none has, puts them at the right.
enum class ButtonSide { Left, Right };

// The window buttons: 30 x 30 logical pixels each, 6 apart, in a row 20 px below the window's top edge and
// 18 px from its left or right edge. Counted from that edge, close comes first and minimise second in
// the usual layouts of both sides ("close,minimize,maximize:" and GTK's own
// "menu:minimize,maximize,close"; a window that cannot be resized has no maximise button).
inline constexpr int kButtonsInset = 18;
inline constexpr int kButtonsTop = 20;
inline constexpr int kButtonSize = 30;
inline constexpr int kButtonGap = 6;
// The top-left corner and the centre of the button `index` from the edge, in a window `width` wide.
XPoint button_corner(int width, ButtonSide side, int index);
XPoint button_centre(int width, ButtonSide side, int index);

Rgb rgb_of(const XCapture::Pixel& p);

// The pixels of a button's square that stand out from the page around the buttons: its symbol. The page
// colour is read just below the buttons, where the page shows under the transparent title bar. A symbol
// drawn for the other theme still leaves a few pixels of its light or dark edge that stand out, so what
// counts is how much of the symbol does.
struct ButtonInk {
  int count = 0;         // pixels that differ from the page at all
  int readable = 0;      // of them, those 4.5:1 from the page
  double luminance = 0;  // the readable ones' mean
  Rgb page;
};
ButtonInk ink_of_button(const XCapture& shot, int index, ButtonSide side = ButtonSide::Right);

// A page of the dark theme, or of the light one.
bool page_is_dark(const Rgb& page);
bool page_is_light(const Rgb& page);

// A window whose page has not painted yet shows GTK's plain background and the button symbols: a few
// colours. A page with text and pictures has many.
bool shows_a_page(const XCapture& shot);

// Screenshots of `window` until two in a row are the same and show the page (and what `ready` asks of it):
// a part that another window covered until now may still wait for its repaint, and the page paints a
// while after the window maps. `painted` tells whether that came before the limit.
XCapture settled_capture(XProbe& x, XProbe::WindowId window, bool* painted,
                         const std::function<bool(const XCapture&)>& ready = {});

// The share of `part`'s pixels that differ from those of `whole` beneath it (`part` lies at `at` in it).
double share_differing(const XCapture& part, const XCapture& whole, XPoint at);

// The colour most pixels of a screenshot have, and their share of it.
struct MainColour {
  Rgb colour;
  double share = 0;
};
MainColour main_colour_of(const XCapture& shot);

// What a window showed from its mapping on: each screenshot that differed from the one before, with the
// time it was taken at.
struct SeenFrame {
  std::chrono::steady_clock::time_point at;
  XCapture shot;
};
// Screenshots of the window titled `title`, as fast as they come, from the moment it is viewable until
// one satisfies `enough` (kept as the last frame) or `limit` passes; empty when no such window mapped.
std::vector<SeenFrame> frames_from_map(XProbe& x, std::string_view title, const std::function<bool(const XCapture&)>& enough,
                                       std::chrono::milliseconds limit);

// The window shows its page in the dark (or light) theme, with the first button's symbol readable on it.
bool shows_the_page_in(const XCapture& shot, bool dark, ButtonSide side = ButtonSide::Right);

// Every button's symbol: most of it 4.5:1 from the page, light on the dark page and dark on the light one
// (gtest expectations, naming `screenshot` where the shot was kept).
void expect_readable_buttons(const XCapture& shot, bool dark, const std::filesystem::path& screenshot,
                             ButtonSide side = ButtonSide::Right);

// Presses on `grip` (from the window's top-left corner), moves the pointer by (-60, +40) and lets go:
// the window follows it (gtest expectations, naming `what` in their messages).
void expect_drags_from(XProbe& x, XProbe::WindowId window, XPoint grip, const std::string& what);

}  // namespace kestro::testing
