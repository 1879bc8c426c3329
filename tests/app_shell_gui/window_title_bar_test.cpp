// The main and settings windows of the running `kestro` under openbox, in the light and the dark theme, with
// the appearance setting following the desktop or choosing against it, and in a left-to-right and a
// right-to-left language: each is named for the task lists, has no window manager frame, keeps its size,
// shows its window buttons over the page at the top-right corner (GTK's own layout: the desktop sets
// none) in symbols that stand 4.5:1 from the page,
// and still moves by its page's drag strip; the list of a page's drop-down is drawn in the page's
// appearance; their pages and the status HUD's share one web process. Each window's screenshot is kept
// (screenshots/<case>-<window>.ppm in the test's working folder), and so is the drop-down's
// (screenshots/<case>-drop-down.png).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_tree.hpp"
#include "support/window_look.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

struct LookCase {
  const char* name;
  const char* gtk_theme;  // the desktop's theme
  const char* interface_language;
  const char* appearance;  // the setting
  bool dark;               // what the pages then show
};

struct WindowCase {
  const char* name;  // the window's name for the window manager
  const char* file;
  XPoint size;
  XPoint drag_grip;  // a point of the page's drag strip, from the window's top-left corner
};

constexpr LookCase kLooks[] = {
    {"light-ltr", "Adwaita", "en-US", "auto", false},
    {"dark-ltr", "Adwaita:dark", "en-US", "auto", true},
    {"light-rtl", "Adwaita", "ar", "auto", false},
    {"dark-rtl", "Adwaita:dark", "ar", "auto", true},
    {"dark-on-light-desktop", "Adwaita", "en-US", "dark", true},
    {"light-on-dark-desktop", "Adwaita:dark", "en-US", "light", false},
};

constexpr WindowCase kMain{"Kestro", "main", {760, 600}, {400, 12}};
constexpr WindowCase kSettings{"Kestro Settings", "settings", {720, 660}, {100, 5}};

std::filesystem::path screenshot_path(const std::string& name) {
  const auto dir = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / name;
}

std::filesystem::path screenshot_path(const LookCase& look, const WindowCase& window) {
  return screenshot_path(std::string(look.name) + "-" + window.file + ".ppm");
}

// The most frequent colour of a screenshot: the background of a list.
Rgb background_of(const XCapture& shot) {
  std::map<std::uint32_t, int> counts;
  for (std::size_t at = 0; at + 2 < shot.rgb.size(); at += 3) ++counts[shot.rgb[at] << 16 | shot.rgb[at + 1] << 8 | shot.rgb[at + 2]];
  std::uint32_t most = 0;
  int best = 0;
  for (const auto& [colour, count] : counts) {
    if (count > best) best = count, most = colour;
  }
  return {static_cast<int>(most >> 16), static_cast<int>((most >> 8) & 0xff), static_cast<int>(most & 0xff)};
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
  expect_drags_from(x, window, which.drag_grip, which.name);
}

// From the assistant's first step, whose "Get Started" has the focus, to the second, where the focus goes
// back past "Back" to the drop-down, which the space bar opens; Escape closes it again.
void expect_drop_down_list_in_the_look(XProbe& x, XProbe::WindowId main, const LookCase& look) {
  bool painted = false;
  const XCapture first_step = settled_capture(x, main, &painted);
  ASSERT_EQ(x.active_window(), main) << "the keys would go elsewhere";
  x.press_keys({"Return"});
  // The second step (a sidebar beside the step) has painted once the window shows a page mostly unlike the
  // first step and holds still.
  (void)settled_capture(x, main, &painted, [&](const XCapture& shot) { return share_differing(shot, first_step, {0, 0}) > 0.2; });
  ASSERT_TRUE(painted) << "Get Started did not lead on";
  for (int step = 0; step < 2; ++step) x.press_keys({"Shift_L", "Tab"});
  const XCapture page = settled_capture(x, main, &painted);
  x.press_keys({"space"});
  XProbe::WindowId list = 0;
  const bool opened = eventually([&] {
    for (XProbe::WindowId candidate : x.override_redirect_windows()) {
      const XPoint size = x.size(candidate);
      if (size.x >= 100 && size.y >= 100) list = candidate;
    }
    return list != 0;
  });
  const auto shot_file = screenshot_path(std::string(look.name) + "-drop-down.png");
  if (!opened) {
    (void)x.capture(main).write_png(shot_file.string());
    FAIL() << "the drop-down opened no list (" << shot_file << ")";
  }
  // The list is there once it shows something else than the page beneath it did, and holds still.
  const XPoint list_at = x.position(list), main_at = x.position(main);
  XCapture shot;
  (void)eventually([&] {
    XCapture previous = std::move(shot);
    shot = x.capture(list);
    return !shot.rgb.empty() && shot.rgb == previous.rgb &&
           share_differing(shot, page, {list_at.x - main_at.x, list_at.y - main_at.y}) > 0.02;
  });
  EXPECT_TRUE(shot.write_png(shot_file.string()));
  const Rgb background = background_of(shot);
  EXPECT_TRUE(look.dark ? page_is_dark(background) : page_is_light(background))
      << "the list is not drawn in the page's appearance: " << background.red << "," << background.green << ","
      << background.blue << " (" << shot_file << ")";
  int readable = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x_at = 0; x_at < shot.width; ++x_at) {
      if (contrast_ratio(rgb_of(shot.at(x_at, y)), background) >= 4.5) ++readable;
    }
  }
  EXPECT_GE(readable, 200) << "no text 4.5:1 from the list's background (" << shot_file << ")";
  x.press_keys({"Escape"});
  EXPECT_TRUE(eventually([&] { return !x.is_viewable(list); }));
}

TEST_P(TitleBarLook, BothWindowsAreNamedFramelessWithTheirButtonsOverThePageInOneWebProcess) {
  const LookCase& look = GetParam();
  DesktopSession desktop({.program = kestro_executable(), .env = {{"GTK_THEME", look.gtk_theme}}});
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(std::string(R"({"schemaVersion":1,"general":{"interfaceLanguage":")") +
                         look.interface_language + R"(","appearance":")" + look.appearance + R"("}})");
  ChildProcess& kestro = desktop.start_kestro({"kestro://settings/general"});
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  const XProbe::WindowId elsewhere = x.map_own_window("Elsewhere");
  // Both windows are there before any of them is looked at: a window that maps later takes the focus, and
  // the keys meant for the other would go to it.
  for (const WindowCase& which : {kMain, kSettings}) {
    ASSERT_TRUE(eventually([&] {
      const auto window = x.find_window(which.name);
      return window && x.is_viewable(*window);
    })) << "no window named " << which.name << "\n"
        << kestro.error_output();
  }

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
    // the dark one's.
    // The page starts as the desktop has it and takes the stored appearance once it has read the settings.
    ASSERT_TRUE(bring_forward(x, window, elsewhere));
    bool painted = false;
    const XCapture shot = settled_capture(x, window, &painted, [&](const XCapture& candidate) {
      const Rgb page = ink_of_button(candidate, 0).page;
      return look.dark ? page_is_dark(page) : page_is_light(page);
    });
    ASSERT_FALSE(shot.rgb.empty());
    EXPECT_TRUE(shot.write_ppm(screenshot_path(look, which).string()));
    ASSERT_TRUE(painted) << "the page never painted in the " << (look.dark ? "dark" : "light") << " theme ("
                         << screenshot_path(look, which) << ")";
    expect_readable_buttons(shot, look.dark, screenshot_path(look, which));
    // The setup assistant's language step (its second) has a drop-down; the list it opens is drawn in the
    // page's appearance, its texts 4.5:1 from its background. Before the drag: a press on the page takes
    // the keyboard focus from the assistant's button.
    if (which.file == kMain.file) expect_drop_down_list_in_the_look(x, window, look);
    expect_drags_by_its_strip(x, window, elsewhere, which);
  }

  // The main window's page, the settings window's and the status HUD's hidden one share one web process.
  EXPECT_EQ(web_processes_under(kestro.pid()).size(), 1u);

  // The buttons are the window's own: minimise on the settings window, close on the main one (which
  // hides it; the application keeps running).
  const auto settings = *x.find_window(kSettings.name);
  ASSERT_TRUE(bring_forward(x, settings, elsewhere));
  const XPoint settings_at = x.position(settings);
  const XPoint minimise = button_centre(kSettings.size.x, ButtonSide::Right, 1);
  x.click({settings_at.x + minimise.x, settings_at.y + minimise.y});
  EXPECT_TRUE(eventually([&] { return x.is_iconic(settings); })) << "the minimise button did not minimise";

  const auto main = *x.find_window(kMain.name);
  ASSERT_TRUE(bring_forward(x, main, elsewhere));
  const XPoint main_at = x.position(main);
  const XPoint close = button_centre(kMain.size.x, ButtonSide::Right, 0);
  x.click({main_at.x + close.x, main_at.y + close.y});
  EXPECT_TRUE(eventually([&] { return !x.is_viewable(main); })) << "the close button did not close";
  EXPECT_FALSE(kestro.exit_status().has_value()) << kestro.error_output();
}

// A change of the setting while the application runs (here from another program, through the settings
// owner) restyles the buttons at once, and "auto" gives the desktop's look back.
TEST(TitleBarAppearance, FollowsTheSettingWhenItChangesWhileRunning) {
  DesktopSession desktop({.program = kestro_executable(), .env = {{"GTK_THEME", "Adwaita"}}});
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(R"({"schemaVersion":1})");
  ChildProcess& kestro = desktop.start_kestro();
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  XProbe::WindowId main = 0;
  ASSERT_TRUE(eventually([&] {
    main = x.find_window(kMain.name).value_or(0);
    return main != 0 && x.is_viewable(main);
  })) << kestro.error_output();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop.config_dir() / "settings.owner.sock"); }))
      << kestro.error_output();

  auto host_env = desktop.env();
  host_env["KESTRO_APP_DATA_DIR"] = (desktop.data_home() / "host-data").string();
  struct Step {
    const char* appearance;
    bool dark;
  };
  for (const Step& step : {Step{"dark", true}, Step{"auto", false}}) {
    SCOPED_TRACE(step.appearance);
    const HostRun changed = run_host(std::string(R"({"command":"update_settings","args":{"patch":{"general":{"appearance":")") +
                                         step.appearance + R"("}}}})",
                                     host_env);
    ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
    const auto file = screenshot_path(std::string("switched-to-") + step.appearance + "-main.ppm");
    XCapture shot;
    const bool restyled = eventually([&] {
      shot = x.capture(main);
      if (!shows_a_page(shot)) return false;
      const ButtonInk ink = ink_of_button(shot, 0);
      return (step.dark ? page_is_dark(ink.page) : page_is_light(ink.page)) && ink.readable * 2 >= ink.count &&
             ink.readable >= 8;
    }, std::chrono::seconds(90));
    EXPECT_TRUE(shot.write_ppm(file.string()));
    ASSERT_TRUE(restyled) << "the page and its buttons did not take the " << step.appearance << " look (" << file << ")";
    expect_readable_buttons(shot, step.dark, file);
  }
}

INSTANTIATE_TEST_SUITE_P(ThemesAndDirections, TitleBarLook, ::testing::ValuesIn(kLooks),
                         [](const ::testing::TestParamInfo<LookCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kestro::testing
