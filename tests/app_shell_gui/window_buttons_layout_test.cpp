// The window buttons of the running `kestro` under openbox follow the desktop's layout of them (GTK's
// gtk-decoration-layout): at the left or the right, in a left-to-right and a right-to-left language, and
// when the desktop changes it while the application runs (over XSETTINGS); the page keeps its drag strip
// off their corner. Each case's screenshot is kept (screenshots/buttons-<case>.png in the test's working
// folder).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/desktop_session.hpp"
#include "support/window_look.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

constexpr const char* kMainName = "Kestro";
constexpr int kMainWidth = 760;
constexpr const char* kLeftLayout = "close,minimize,maximize:";
constexpr const char* kRightLayout = ":minimize,maximize,close";

struct LayoutCase {
  const char* name;
  const char* layout;
  const char* interface_language;
  ButtonSide side;
};

constexpr LayoutCase kCases[] = {
    {"left-ltr", kLeftLayout, "en-US", ButtonSide::Left},
    {"right-ltr", kRightLayout, "en-US", ButtonSide::Right},
    {"left-rtl", kLeftLayout, "ar", ButtonSide::Left},
    {"right-rtl", kRightLayout, "ar", ButtonSide::Right},
};

ButtonSide other(ButtonSide side) { return side == ButtonSide::Left ? ButtonSide::Right : ButtonSide::Left; }

std::filesystem::path screenshot_path(const std::string& name) {
  const auto dir = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / ("buttons-" + name + ".png");
}

XProbe::WindowId shown_main_window(XProbe& x) {
  XProbe::WindowId main = 0;
  (void)eventually([&] {
    main = x.find_window(kMainName).value_or(0);
    return main != 0 && x.is_viewable(main);
  });
  return main;
}

// The buttons' symbols stand out on `side`, and nothing but the page shows in the other top corner.
void expect_buttons_at(const XCapture& shot, ButtonSide side, const std::filesystem::path& file) {
  expect_readable_buttons(shot, false, file, side);
  for (int index : {0, 1}) {
    EXPECT_LT(ink_of_button(shot, index, other(side)).readable, 8)
        << "a button's symbol in the other corner too, place " << index << " (" << file << ")";
  }
}

// Above the buttons, 12 px down and 40 px from the edge, the corner away from the buttons drags the
// window; had the page kept the other corner free, the drag strip would not reach there.
void expect_strip_in_the_free_corner(XProbe& x, XProbe::WindowId window, ButtonSide side) {
  expect_drags_from(x, window, {side == ButtonSide::Left ? kMainWidth - 40 : 40, 12}, "the free corner");
}

XCapture painted_capture(XProbe& x, XProbe::WindowId window, ButtonSide side) {
  bool painted = false;
  XCapture shot = settled_capture(x, window, &painted, [&](const XCapture& candidate) {
    return ink_of_button(candidate, 0, side).readable >= 8;
  });
  EXPECT_TRUE(painted) << "the page with the buttons at the " << (side == ButtonSide::Left ? "left" : "right")
                       << " never settled";
  return shot;
}

// The setup assistant's second step has its sidebar (a shade darker than the step beside it) at the
// leading edge: the left, or the right in a right-to-left language.
bool sidebar_at_the_right(const XCapture& shot) {
  return relative_luminance(rgb_of(shot.at(kMainWidth - 120, 8))) < relative_luminance(rgb_of(shot.at(120, 8)));
}

// From the welcome step, whose "Get Started" has the focus, to the second step, laid out in the page's
// direction with the buttons on `side`.
XCapture second_step(XProbe& x, XProbe::WindowId main, bool right_to_left, ButtonSide side) {
  (void)painted_capture(x, main, side);
  EXPECT_TRUE(eventually([&] {
    if (x.active_window() == main) return true;
    x.activate(main);
    return false;
  })) << "the keys would go elsewhere";
  x.press_keys({"Return"});
  bool painted = false;
  XCapture shot = settled_capture(x, main, &painted, [&](const XCapture& candidate) {
    return ink_of_button(candidate, 0, side).readable >= 8 && sidebar_at_the_right(candidate) == right_to_left;
  });
  EXPECT_TRUE(painted) << "the second step with its sidebar at the " << (right_to_left ? "right" : "left") << " never settled";
  return shot;
}

class WindowButtonsLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowButtonsLayout, SitWhereTheDesktopPutsThemAndThePageKeepsTheirCornerFree) {
  const LayoutCase& c = GetParam();
  DesktopSession desktop({.program = kestro_executable(), .decoration_layout = c.layout,
                          .env = {{"GTK_THEME", "Adwaita"}}});
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(std::string(R"({"schemaVersion":1,"general":{"interfaceLanguage":")") + c.interface_language +
                         R"("}})");
  ChildProcess& kestro = desktop.start_kestro();
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  const XProbe::WindowId main = shown_main_window(x);
  ASSERT_NE(main, 0u) << kestro.error_output();

  const XCapture shot = second_step(x, main, std::string(c.interface_language) == "ar", c.side);
  const auto file = screenshot_path(c.name);
  EXPECT_TRUE(shot.write_png(file.string()));
  expect_buttons_at(shot, c.side, file);
  expect_strip_in_the_free_corner(x, main, c.side);

  // The first button from the edge is the close button: the main window hides, the application runs on.
  const XPoint at = x.position(main);
  const XPoint close = button_centre(kMainWidth, c.side, 0);
  x.click({at.x + close.x, at.y + close.y});
  EXPECT_TRUE(eventually([&] { return !x.is_viewable(main); })) << "no close button there (" << file << ")";
  EXPECT_FALSE(kestro.exit_status().has_value()) << kestro.error_output();
}

INSTANTIATE_TEST_SUITE_P(SidesAndDirections, WindowButtonsLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The corner the buttons left shows the page alone: each pixel where they were is as the welcome
// step's backdrop is just above them, not the plain background GTK paints under a bar that moved away.
void expect_corner_clear(const XCapture& shot, ButtonSide side, const std::filesystem::path& file) {
  const int from = button_corner(shot.width, side, side == ButtonSide::Left ? 0 : 1).x;
  int stale = 0;
  for (int y = kButtonsTop; y < kButtonsTop + kButtonSize; ++y) {
    for (int x = from; x < from + 2 * kButtonSize + kButtonGap; ++x) {
      const auto here = shot.at(x, y), above = shot.at(x, kButtonsTop - 5);
      const int apart = std::max({std::abs(here.red - above.red), std::abs(here.green - above.green), std::abs(here.blue - above.blue)});
      if (apart > 4) ++stale;
    }
  }
  EXPECT_EQ(stale, 0) << "the corner the buttons left still shows something (" << file << ")";
}

// The desktop's settings daemon publishes a new layout while the window shows (here xsettingsd, as
// GNOME's and Xfce's daemons do): the buttons move, and the page's drag strip leaves their new corner.
TEST(WindowButtonsLayoutChange, FollowsTheDesktopWhileRunning) {
  DesktopSession desktop({.program = kestro_executable(), .env = {{"GTK_THEME", "Adwaita"}}});
  ASSERT_EQ(desktop.failure(), "");
  const auto config = desktop.data_home() / "xsettingsd.conf";
  auto publish = [&](const char* layout) { write_file(config, std::string("Gtk/DecorationLayout \"") + layout + "\"\n"); };
  publish(kRightLayout);
  ChildProcess daemon({"/usr/bin/xsettingsd", "-c", config.string()}, desktop.env());
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  ASSERT_TRUE(eventually([&] { return x.selection_owned("_XSETTINGS_S0"); })) << daemon.error_output();
  desktop.write_settings(R"({"schemaVersion":1})");
  ChildProcess& kestro = desktop.start_kestro();
  const XProbe::WindowId main = shown_main_window(x);
  ASSERT_NE(main, 0u) << kestro.error_output();

  struct Step {
    const char* name;
    const char* layout;
    ButtonSide side;
  };
  for (const Step& step : {Step{"published-right", kRightLayout, ButtonSide::Right},
                           Step{"published-left", kLeftLayout, ButtonSide::Left},
                           Step{"published-right-again", kRightLayout, ButtonSide::Right}}) {
    SCOPED_TRACE(step.name);
    publish(step.layout);
    ASSERT_EQ(::kill(daemon.pid(), SIGHUP), 0);  // xsettingsd reads its file again
    const XCapture shot = painted_capture(x, main, step.side);
    const auto file = screenshot_path(step.name);
    EXPECT_TRUE(shot.write_png(file.string()));
    expect_buttons_at(shot, step.side, file);
    expect_corner_clear(shot, other(step.side), file);
    // One drag a run: a second press on the same window's strip after a move starts none (a limit of
    // these rigs' window moves, not of the layout); the move back to the right is the one that tells.
    if (std::string(step.name) == "published-right-again") expect_strip_in_the_free_corner(x, main, step.side);
  }
  EXPECT_FALSE(kestro.exit_status().has_value()) << kestro.error_output();
}

}  // namespace
}  // namespace kestro::testing
