// The main and settings windows of the running `kestro` under openbox, in the light and the dark theme and
// in a left-to-right and a right-to-left language: each is named for the task lists, has no window
// manager frame, keeps its size, shows its window buttons over the page at the top-left corner, and still
// moves by its page's drag strip; their pages and the status HUD's share one web process. Each window's screenshot is kept (screenshots/<case>-<window>.ppm in the
// test's working folder).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_tree.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

struct LookCase {
  const char* name;
  const char* gtk_theme;
  const char* interface_language;
  bool dark;
};

struct WindowCase {
  const char* name;  // the window's name for the window manager
  const char* file;
  XPoint size;
  XPoint drag_grip;  // a point of the page's drag strip, from the window's top-left corner
};

constexpr LookCase kLooks[] = {
    {"light-ltr", "Adwaita", "en-US", false},
    {"dark-ltr", "Adwaita:dark", "en-US", true},
    {"light-rtl", "Adwaita", "ar", false},
    {"dark-rtl", "Adwaita:dark", "ar", true},
};

constexpr WindowCase kMain{"Kestro", "main", {760, 600}, {400, 12}};
constexpr WindowCase kSettings{"Kestro Settings", "settings", {720, 660}, {100, 5}};

// The window buttons: 30 x 30 logical pixels each, the first one's corner at 18, 20; close first, then
// minimise (a window that cannot be resized has no maximise button).
constexpr XPoint kButtonsAt{18, 20};
constexpr int kButtonSize = 30;
XPoint button_centre(int index) { return {kButtonsAt.x + index * (kButtonSize + 6) + kButtonSize / 2, kButtonsAt.y + kButtonSize / 2}; }

int luminance(const XCapture::Pixel& p) { return (p.red * 299 + p.green * 587 + p.blue * 114) / 1000; }

// The pixels of a button's square that stand out from the page around the buttons: its symbol. The page
// colour is read just below the buttons, where the page shows under the transparent title bar.
struct ButtonInk {
  int count = 0;
  int darkest = 255;
  int lightest = 0;
  int page = 0;
};

ButtonInk ink_of_button(const XCapture& shot, int index) {
  ButtonInk ink;
  ink.page = luminance(shot.at(kButtonsAt.x + 2, kButtonsAt.y + kButtonSize + 8));
  const int left = kButtonsAt.x + index * (kButtonSize + 6);
  for (int y = kButtonsAt.y; y < kButtonsAt.y + kButtonSize; ++y) {
    for (int x = left; x < left + kButtonSize; ++x) {
      const int value = luminance(shot.at(x, y));
      if (std::abs(value - ink.page) < 60) continue;
      ++ink.count;
      ink.darkest = std::min(ink.darkest, value);
      ink.lightest = std::max(ink.lightest, value);
    }
  }
  return ink;
}

// A window whose page has not painted yet shows GTK's plain background and the button symbols: a few
// colours. A page with text and pictures has many.
bool shows_a_page(const XCapture& shot) {
  std::set<std::uint32_t> colours;
  for (std::size_t at = 0; at + 2 < shot.rgb.size() && colours.size() < 64; at += 3) {
    colours.insert(shot.rgb[at] << 16 | shot.rgb[at + 1] << 8 | shot.rgb[at + 2]);
  }
  return colours.size() >= 64;
}

std::filesystem::path screenshot_path(const LookCase& look, const WindowCase& window) {
  const auto dir = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / (std::string(look.name) + "-" + window.file + ".ppm");
}

class TitleBarLook : public ::testing::TestWithParam<LookCase> {};

// Gives `window` the focus, which makes openbox raise it. A window that keeps the focus is not raised by
// asking again, and the settings window maps over the main one without taking it, so the focus goes to
// `elsewhere` (a window of the test's own) first.
bool bring_forward(XProbe& x, XProbe::WindowId window, XProbe::WindowId elsewhere) {
  for (XProbe::WindowId next : {elsewhere, window}) {
    const bool active = eventually([&] {
      if (x.active_window() == next) return true;
      x.activate(next);
      return false;
    });
    if (!active) return false;
  }
  return true;
}

// Presses on the drag grip and moves the pointer by (-60, +40): the window follows.
void expect_drags_by_its_strip(XProbe& x, XProbe::WindowId window, XProbe::WindowId elsewhere, const WindowCase& which) {
  ASSERT_TRUE(bring_forward(x, window, elsewhere)) << which.name;
  ASSERT_TRUE(eventually([&] { return x.input_free(); }));
  const XPoint start = x.position(window);
  const XPoint grip{start.x + which.drag_grip.x, start.y + which.drag_grip.y};
  x.move_pointer(grip);
  x.press_button(true);
  for (int step = 1; step <= 4; ++step) {
    x.move_pointer({grip.x - 15 * step, grip.y + 10 * step});
    if (step == 1) (void)eventually([&] { return !(x.position(window) == start); }, std::chrono::seconds(5));
  }
  const XPoint moved{start.x - 60, start.y + 40};
  EXPECT_TRUE(eventually([&] { return x.position(window) == moved; }))
      << which.name << " at " << x.position(window).x << "," << x.position(window).y;
  x.press_button(false);
  ASSERT_TRUE(eventually([&] { return x.input_free(); }));
}

TEST_P(TitleBarLook, BothWindowsAreNamedFramelessWithTheirButtonsOverThePageInOneWebProcess) {
  const LookCase& look = GetParam();
  DesktopSession desktop({.program = kestro_executable(), .env = {{"GTK_THEME", look.gtk_theme}}});
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(std::string(R"({"schemaVersion":1,"general":{"interfaceLanguage":")") +
                         look.interface_language + R"("}})");
  ChildProcess& kestro = desktop.start_kestro({"kestro://settings/general"});
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  const XProbe::WindowId elsewhere = x.map_own_window("Elsewhere");

  for (const WindowCase& which : {kMain, kSettings}) {
    SCOPED_TRACE(which.name);
    XProbe::WindowId window = 0;
    ASSERT_TRUE(eventually([&] {
      window = x.find_window(which.name).value_or(0);
      return window != 0 && x.is_viewable(window);
    })) << "no window named " << which.name << "\n"
        << kestro.error_output();
    EXPECT_EQ(x.frame_extents(window), (std::vector<long>{0, 0, 0, 0})) << "the window manager drew a frame";
    EXPECT_EQ(x.size(window), which.size);

    // The buttons' symbols stand out from the page beneath them: dark on the light theme's page, light on
    // the dark one's. The page paints a while after the window maps, so the screenshot is taken again
    // until it shows the page.
    ASSERT_TRUE(bring_forward(x, window, elsewhere));
    // A part that another window covered until now may still wait for its repaint: the screenshot counts
    // once two in a row are the same.
    XCapture shot;
    const bool painted = eventually([&] {
      XCapture previous = std::move(shot);
      shot = x.capture(window);
      return shows_a_page(shot) && shot.rgb == previous.rgb;
    }, std::chrono::seconds(90));
    ASSERT_FALSE(shot.rgb.empty());
    EXPECT_TRUE(shot.write_ppm(screenshot_path(look, which).string()));
    ASSERT_TRUE(painted) << "the page never painted (" << screenshot_path(look, which) << ")";
    const int page = ink_of_button(shot, 0).page;
    EXPECT_TRUE(look.dark ? page < 100 : page > 160) << "the page beneath the buttons is not the theme's: " << page;
    for (int index : {0, 1}) {
      const ButtonInk ink = ink_of_button(shot, index);
      EXPECT_GE(ink.count, 8) << "no symbol on window button " << index << " (" << screenshot_path(look, which) << ")";
      if (look.dark) {
        EXPECT_GT(ink.lightest, ink.page) << "button " << index;
      } else {
        EXPECT_LT(ink.darkest, ink.page) << "button " << index;
      }
    }
    expect_drags_by_its_strip(x, window, elsewhere, which);
  }

  // The main window's page, the settings window's and the status HUD's hidden one share one web process.
  EXPECT_EQ(web_processes_under(kestro.pid()).size(), 1u);

  // The buttons are the window's own: minimise on the settings window, close on the main one (which
  // hides it; the application keeps running).
  const auto settings = *x.find_window(kSettings.name);
  ASSERT_TRUE(bring_forward(x, settings, elsewhere));
  const XPoint settings_at = x.position(settings);
  x.click({settings_at.x + button_centre(1).x, settings_at.y + button_centre(1).y});
  EXPECT_TRUE(eventually([&] { return x.is_iconic(settings); })) << "the minimise button did not minimise";

  const auto main = *x.find_window(kMain.name);
  ASSERT_TRUE(bring_forward(x, main, elsewhere));
  const XPoint main_at = x.position(main);
  x.click({main_at.x + button_centre(0).x, main_at.y + button_centre(0).y});
  EXPECT_TRUE(eventually([&] { return !x.is_viewable(main); })) << "the close button did not close";
  EXPECT_FALSE(kestro.exit_status().has_value()) << kestro.error_output();
}

INSTANTIATE_TEST_SUITE_P(ThemesAndDirections, TitleBarLook, ::testing::ValuesIn(kLooks),
                         [](const ::testing::TestParamInfo<LookCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kestro::testing
