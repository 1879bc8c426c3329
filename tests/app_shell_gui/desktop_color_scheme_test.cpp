// The colour scheme that GNOME and KDE publish through the settings portal, followed by the running
// `kestro` under openbox with the appearance "auto": at its start and when the desktop switches while it
// runs, the pages (through prefers-color-scheme), the window buttons over them and the tray icon's ink take
// the published scheme; where the desktop publishes none, has no portal, or its portal never answers, GTK's
// theme decides as before (a portal that never answers holds the start back half a second at most). A
// stand-in portal and a tray host share a private session bus. Each look's screenshot is kept
// (screenshots/color-scheme-<case>.ppm). The main window's first frames, from its mapping until its page
// shows, are in the background colour of the page's appearance, light or dark, never in another, also
// with the appearance set against the desktop (screenshots/first-frame-<case>.png keeps the first one).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app_shell/canvas.hpp"
#include "platform/tray_image.hpp"
#include "support/desktop_session.hpp"
#include "support/settings_portal.hpp"
#include "support/tray_host.hpp"
#include "support/window_look.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using Answers = SettingsPortal::Answers;

// Neither page colour nor a theme's grey: a window that the server shows before anything painted it.
constexpr std::uint32_t kScreenBackground = 0xc000c0;
constexpr Rgb kLightPage{0xff, 0xff, 0xff};
constexpr Rgb kDarkPage{0x18, 0x18, 0x1b};

constexpr const char* kGtkPrefersDark = "[Settings]\ngtk-application-prefer-dark-theme=1\n";
constexpr const char* kGtkLight = "[Settings]\ngtk-theme-name=Adwaita\n";

std::filesystem::path screenshot_path(const std::string& name) {
  const auto dir = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / ("color-scheme-" + name + ".ppm");
}

// A desktop of one test: openbox on its own display, a tray host and (unless none) the settings portal on
// its session bus, the desktop's GTK settings, and `kestro` with the appearance "auto" unless given.
class SchemeDesktop {
 public:
  SchemeDesktop(std::optional<std::uint32_t> published, Answers answers, const char* gtk_settings,
                const char* appearance = "auto")
      : desktop_({.program = kestro_executable(), .env = {{"DBUS_SESSION_BUS_ADDRESS", host_.bus_address()}}}) {
    if (published) portal_.emplace(host_.bus_address(), *published, answers);
    const auto gtk_dir = std::filesystem::path(desktop_.env().at("XDG_CONFIG_HOME")) / "gtk-3.0";
    std::filesystem::create_directories(gtk_dir);
    write_file(gtk_dir / "settings.ini", gtk_settings);
    desktop_.write_settings(std::string(R"({"schemaVersion":1,"general":{"appearance":")") + appearance + R"("}})");
  }

  std::string failure() const {
    if (host_.bus_address().empty()) return "the private session bus did not start";
    if (!desktop_.failure().empty()) return desktop_.failure();
    return portal_ ? portal_->failure() : "";
  }

  // Starts `kestro` and waits for its main window and its tray icon.
  std::string start() {
    kestro_ = &desktop_.start_kestro();
    x_.emplace(desktop_.display());
    if (!x_->connected()) return "no connection to the display";
    const bool shown = eventually([&] {
      main_ = x_->find_window("Kestro").value_or(0);
      return main_ != 0 && x_->is_viewable(main_);
    });
    if (!shown) return "no main window\n" + kestro_->error_output();
    if (!host_.wait_for_item()) return "no tray icon\n" + kestro_->error_output();
    return "";
  }

  // Starts `kestro` on a screen whose background is none of the pages' colours, and keeps what its main
  // window shows from its mapping until its page shows in the dark (or light) theme.
  std::vector<SeenFrame> start_and_watch_the_main_window(bool dark) {
    x_.emplace(desktop_.display());
    if (!x_->connected()) return {};
    x_->set_screen_background(kScreenBackground);
    kestro_ = &desktop_.start_kestro();
    return frames_from_map(*x_, "Kestro", [dark](const XCapture& shot) { return shows_the_page_in(shot, dark); },
                           std::chrono::seconds(90));
  }

  // Waits until the main window shows its page in the dark (or light) theme with readable buttons, and
  // checks the buttons; the last screenshot is kept as `name`.
  void expect_window_in(bool dark, const std::string& name) {
    XCapture shot;
    const bool shown = eventually([&] {
      shot = x_->capture(main_);
      return shows_the_page_in(shot, dark);
    }, std::chrono::seconds(90));
    const auto file = screenshot_path(name);
    EXPECT_TRUE(shot.write_ppm(file.string()));
    ASSERT_TRUE(shown) << "the page and its buttons are not in the " << (dark ? "dark" : "light") << " look (" << file
                       << ")\n" << kestro_->error_output();
    expect_readable_buttons(shot, dark, file);
  }

  // Waits until the tray icon's file holds the idle bars in the ink of the dark (or light) desktop.
  void expect_tray_ink_of(bool dark) {
    const platform::RgbaImage wanted =
        platform::rules::tint_template_image(app_shell::tray_icon_image(app_shell::TrayVisual::Idle), dark);
    std::string last;
    const bool inked = eventually([&] {
      auto icon = host_.item_property("IconName");
      if (!icon) return false;
      last = *icon;
      auto shown = read_png(*icon);
      return shown && *shown == wanted;
    }, std::chrono::seconds(60));
    EXPECT_TRUE(inked) << "the tray icon is not in the ink of the " << (dark ? "dark" : "light") << " desktop: " << last;
  }

  SettingsPortal* portal() { return portal_ ? &*portal_ : nullptr; }
  ChildProcess& kestro() { return *kestro_; }

 private:
  TrayHost host_;
  std::optional<SettingsPortal> portal_;
  DesktopSession desktop_;
  ChildProcess* kestro_ = nullptr;
  std::optional<XProbe> x_;
  XProbe::WindowId main_ = 0;
};

struct SchemeCase {
  const char* name;
  std::optional<std::uint32_t> published;  // none: no portal on the bus
  Answers answers;
  const char* gtk_settings;  // the desktop's GTK settings (gtk-3.0/settings.ini)
  bool dark;                 // what the pages, the buttons and the tray show
};

constexpr SchemeCase kSchemes[] = {
    {"dark-published-on-a-light-theme", 1, Answers::Always, kGtkLight, true},
    {"light-published-on-a-dark-theme", 2, Answers::Always, kGtkPrefersDark, false},
    {"no-preference-keeps-the-dark-theme", 0, Answers::Always, kGtkPrefersDark, true},
    {"no-portal-keeps-the-dark-theme", std::nullopt, Answers::Always, kGtkPrefersDark, true},
    {"no-portal-keeps-the-light-theme", std::nullopt, Answers::Always, kGtkLight, false},
    {"an-older-portal-answers-read", 1, Answers::ReadOnly, kGtkLight, true},
    {"a-portal-that-never-answers-keeps-the-light-theme", 1, Answers::Never, kGtkLight, false},
};

void PrintTo(const SchemeCase& scheme, std::ostream* out) { *out << scheme.name; }

class DesktopColorSchemeAtStart : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(DesktopColorSchemeAtStart, ThePagesTheButtonsAndTheTrayTakeIt) {
  const SchemeCase& scheme = GetParam();
  SchemeDesktop desktop(scheme.published, scheme.answers, scheme.gtk_settings);
  ASSERT_EQ(desktop.failure(), "");
  const std::string started = desktop.start();
  ASSERT_EQ(started, "");
  desktop.expect_window_in(scheme.dark, scheme.name);
  desktop.expect_tray_ink_of(scheme.dark);
  // The application asked the portal, whether or not it answered.
  if (auto* portal = desktop.portal()) EXPECT_GE(portal->reads(), 1);
  EXPECT_FALSE(desktop.kestro().exit_status().has_value()) << desktop.kestro().error_output();
}

INSTANTIATE_TEST_SUITE_P(PublishedSchemes, DesktopColorSchemeAtStart, ::testing::ValuesIn(kSchemes),
                         [](const ::testing::TestParamInfo<SchemeCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(DesktopColorSchemeWhileRunning, ASwitchOfTheDesktopReachesThePagesTheButtonsAndTheTray) {
  SchemeDesktop desktop(1, Answers::Always, kGtkLight);
  ASSERT_EQ(desktop.failure(), "");
  const std::string started = desktop.start();
  ASSERT_EQ(started, "");
  desktop.expect_window_in(true, "running-dark");
  desktop.expect_tray_ink_of(true);
  struct Step {
    std::uint32_t published;
    bool dark;
    const char* name;
  };
  // No preference gives the GTK theme's look back (light here).
  for (const Step& step : {Step{2, false, "switched-to-light"}, Step{1, true, "switched-to-dark"},
                           Step{0, false, "switched-to-no-preference"}}) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(desktop.portal()->set_color_scheme(step.published));
    desktop.expect_window_in(step.dark, step.name);
    desktop.expect_tray_ink_of(step.dark);
  }
  EXPECT_FALSE(desktop.kestro().exit_status().has_value()) << desktop.kestro().error_output();
}

// ---- The first frames -----------------------------------------------------------------------------------

struct FirstFrameCase {
  const char* name;
  std::optional<std::uint32_t> published;  // none: no portal on the bus
  const char* gtk_settings;
  const char* appearance;  // the setting
  bool dark;               // the page's appearance
};

constexpr FirstFrameCase kFirstFrames[] = {
    {"dark-published", 1, kGtkLight, "auto", true},
    {"light-desktop", std::nullopt, kGtkLight, "auto", false},
    {"dark-desktop", std::nullopt, kGtkPrefersDark, "auto", true},
    {"dark-setting-on-a-light-desktop", std::nullopt, kGtkLight, "dark", true},
    {"light-setting-on-a-dark-desktop", 1, kGtkPrefersDark, "light", false},
};

void PrintTo(const FirstFrameCase& look, std::ostream* out) { *out << look.name; }

std::string rgb_text(const Rgb& colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

class MainWindowFirstFrames : public ::testing::TestWithParam<FirstFrameCase> {};

// Every frame before the page shows is (nearly all) the page's background colour; the page then paints
// over the same colour.
TEST_P(MainWindowFirstFrames, AreInThePagesBackgroundColour) {
  const FirstFrameCase& look = GetParam();
  SchemeDesktop desktop(look.published, Answers::Always, look.gtk_settings, look.appearance);
  ASSERT_EQ(desktop.failure(), "");
  const std::vector<SeenFrame> frames = desktop.start_and_watch_the_main_window(look.dark);
  ASSERT_FALSE(frames.empty()) << "no main window";
  const auto dir = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  const auto first_file = dir / ("first-frame-" + std::string(look.name) + ".png");
  EXPECT_TRUE(frames.front().shot.write_png(first_file.string()));
  ASSERT_TRUE(shows_the_page_in(frames.back().shot, look.dark))
      << "the page did not show in the " << (look.dark ? "dark" : "light") << " look\n" << desktop.kestro().error_output();
  const Rgb page = look.dark ? kDarkPage : kLightPage;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const MainColour main = main_colour_of(frames[i].shot);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frames[i].at - frames.front().at).count();
    if (main.colour == page && main.share >= 0.8) continue;
    const auto file = dir / ("first-frame-" + std::string(look.name) + "-" + std::to_string(i) + ".png");
    EXPECT_TRUE(frames[i].shot.write_png(file.string()));
    ADD_FAILURE() << "frame " << i << " of " << frames.size() << " (" << ms << " ms after the first) is "
                  << static_cast<int>(main.share * 100) << "% " << rgb_text(main.colour) << ", not the page's "
                  << rgb_text(page) << " (" << file << ")";
  }
  EXPECT_EQ(main_colour_of(frames.back().shot).colour, page) << "the page paints over another colour";
}

INSTANTIATE_TEST_SUITE_P(Appearances, MainWindowFirstFrames, ::testing::ValuesIn(kFirstFrames),
                         [](const ::testing::TestParamInfo<FirstFrameCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kestro::testing
