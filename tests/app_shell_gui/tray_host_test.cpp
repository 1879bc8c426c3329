// The menu-bar icon of the running `kestro` as a tray host sees it: a StatusNotifierWatcher on a private
// session bus reads the item, its icon file and its menu, opens the menu and clicks items the way a panel
// does; the watcher comes late, leaves and comes back, and the bus itself goes away; a window manager
// holds the default shortcut.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app_shell/canvas.hpp"
#include "platform/tray_image.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/count_of.hpp"
#include "support/desktop_process.hpp"
#include "support/desktop_session.hpp"
#include "support/eventually.hpp"
#include "support/host_process.hpp"
#include "support/own_xvfb.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/tray_mark.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Polls the host until `label_prefix` names a menu entry, or the limit passes.
Result<HostMenuEntry> wait_for_entry(TrayHost& host, const std::string& label_prefix,
                                     std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto entry = host.entry_starting(label_prefix);
    if (entry || std::chrono::steady_clock::now() > deadline) return entry;
    std::this_thread::sleep_for(5ms);
  }
}

Result<std::string> wait_for_property(TrayHost& host, const std::string& name, const std::string& value) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto read = host.item_property(name);
    if ((read && *read == value) || std::chrono::steady_clock::now() > deadline) return read;
    std::this_thread::sleep_for(5ms);
  }
}

// The headless host, whose shared-state commands the running application answers once it serves.
HostRun headless(const std::map<std::string, std::string>& env, const std::filesystem::path& root,
                 const std::string& request) {
  auto host_env = env;
  host_env["KESTRO_APP_DATA_DIR"] = (root / "host-data").string();
  return run_host(request, host_env);
}

// The owner socket exists from the end of the set-up step on, after the icon was built.
bool setup_finished(const std::map<std::string, std::string>& env) {
  const std::filesystem::path socket =
      std::filesystem::path(env.at("KESTRO_CONFIG_DIR")) / settings_sync::kOwnerSocketFileName;
  return eventually([&] { return std::filesystem::exists(socket); });
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class TrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    ASSERT_FALSE(host.bus_address().empty()) << "the private session bus did not start";
    env = desktop_env(root.path(), {{"DBUS_SESSION_BUS_ADDRESS", host.bus_address()},
                                    {"DISPLAY", xvfb.name()},
                                    {"KESTRO_DEBUG_AFTER_DICTATION", "1"}});
    app.emplace(std::vector<std::string>{}, env);
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(host.wait_for_item()) << app->output();
  }

  // A display of its own: the application's main window never lands on the display other tests use.
  OwnXvfb xvfb;
  TrayHost host;
  TempDir root;
  std::map<std::string, std::string> env;
  std::optional<DesktopProcess> app;
};

TEST_F(TrayHostTest, TheHostSeesTheMenuTitleAndIconFile) {
  auto title = wait_for_property(host, "Title", "Kestro - Idle");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "Kestro - Idle");
  EXPECT_EQ(host.item_property("Status").value_or(""), "Active");
  EXPECT_EQ(host.item_property("Id").value_or(""), "kestro-tray");

  ASSERT_TRUE(wait_for_entry(host, "Start Dictation  Alt+Space")) << app->output();
  auto menu = host.menu();
  ASSERT_TRUE(menu) << menu.error();
  struct Line {
    bool separator;
    std::string label;
    bool enabled;
    std::vector<std::vector<std::string>> shortcut;
  };
  const std::vector<Line> expected{
      {false, "Idle", false, {}},
      {true, "", true, {}},
      {false, "Start Dictation  Alt+Space", true, {}},
      {false, "Language: English", false, {}},
      {true, "", true, {}},
      {false, "Check for Updates\u2026", true, {}},
      {false, "Settings...", true, {}},
      {true, "", true, {}},
      {false, "Quit Kestro", true, {{"Control", "q"}}},
  };
  ASSERT_EQ(menu->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HostMenuEntry& entry = (*menu)[i];
    EXPECT_EQ(entry.separator, expected[i].separator) << "place " << i + 1;
    if (entry.separator) continue;
    EXPECT_EQ(entry.label, expected[i].label) << "place " << i + 1;
    EXPECT_EQ(entry.enabled, expected[i].enabled) << "place " << i + 1;
    EXPECT_EQ(entry.shortcut, expected[i].shortcut) << "place " << i + 1;
    EXPECT_TRUE(entry.visible) << "place " << i + 1;
  }

  // The icon is a PNG file in the private tray folder, named by its content, holding the drawn pixels.
  auto icon = host.item_property("IconName");
  ASSERT_TRUE(icon) << icon.error();
  const std::filesystem::path file = *icon;
  const std::filesystem::path folder = std::filesystem::path(env.at("XDG_RUNTIME_DIR")) / "kestro" / "tray";
  EXPECT_EQ(file.parent_path(), folder);
  EXPECT_EQ(file.extension(), ".png");
  EXPECT_EQ(file.stem().string().size(), 64u) << "a SHA-256 in hexadecimal";
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
  auto pixels = read_png(file);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_TRUE(*pixels == platform::rules::tint_template_image(app_shell::tray_icon_image(app_shell::TrayVisual::Idle), false))
      << "the idle bars, black in a white outline for a light desktop";
}

TEST_F(TrayHostTest, TheToggleReachesTheEngineAfterTheDelayAndQuitEndsWithZero) {
  auto toggle = wait_for_entry(host, "Start Dictation");
  ASSERT_TRUE(toggle) << toggle.error();
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.click(toggle->id));
  // Without a speech model the start fails; the failure shows on the status line and offers its fix.
  auto status = wait_for_entry(host, "Error: ");
  const auto reported = std::chrono::steady_clock::now();
  ASSERT_TRUE(status) << app->output();
  EXPECT_GE(reported - clicked, 75ms);
  EXPECT_TRUE(app->wait_for_output("app shell: Start Dictation failed: ")) << app->output();
  EXPECT_TRUE(app->wait_for_output("[after-dictation] event=start_recovery session_id=none outcome=error error="));
  EXPECT_TRUE(wait_for_entry(host, "Open Dictation Settings...")) << app->output();
  auto title = host.item_property("Title");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Kestro - " + status->label);
  // The red pill is not a template image: its file holds the pixels as drawn.
  auto icon = host.item_property("IconName");
  ASSERT_TRUE(icon) << icon.error();
  auto pixels = read_png(*icon);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_TRUE(*pixels == app_shell::tray_icon_image(app_shell::TrayVisual::Error));

  auto quit = wait_for_entry(host, "Quit Kestro");
  ASSERT_TRUE(quit);
  // The process may end before it answers the click: the exit status is the answer.
  (void)host.click(quit->id);
  EXPECT_EQ(app->wait_exit(20s), 0) << app->output();
}

TEST_F(TrayHostTest, OpeningTheMenuRendersTheShortcutSetSinceTheLastRendering) {
  ASSERT_TRUE(wait_for_entry(host, "Start Dictation  Alt+Space")) << app->output();
  struct Case {
    MenuOpening how;
    std::string accelerator;
    std::string toggle;
  };
  const std::vector<Case> cases{
      {MenuOpening::AboutToShow, "Control+Shift+J", "Start Dictation  Ctrl+Shift+J"},
      {MenuOpening::OpenedEvent, "Control+Shift+L", "Start Dictation  Ctrl+Shift+L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accelerator);
    auto set = headless(env, root.path(),
                        R"({"command":"set_shortcut","args":{"accelerator":")" + c.accelerator + R"("}})");
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_TRUE(set.out.starts_with(R"({"ok":true)")) << set.out;
    ASSERT_TRUE(host.open_menu(c.how));
    auto toggle = wait_for_entry(host, c.toggle);
    EXPECT_TRUE(toggle) << toggle.error() << "\n" << app->output();
  }
}

// Polls the host until the entry whose label starts with `label_prefix` reads exactly `label`.
bool wait_for_label(TrayHost& host, const std::string& label_prefix, const std::string& label) {
  return eventually([&] {
    auto entry = host.entry_starting(label_prefix);
    return entry && entry->label == label;
  }, std::chrono::seconds(20));
}

// openbox binds Alt+Space to its window menu, so pressing it never reaches Kestro: the toggle names no
// shortcut, and from then on names each one the application holds, without the menu being opened.
TEST(TrayHostUnderAWindowManager, TheToggleNamesOnlyTheShortcutTheApplicationHolds) {
  TrayHost host;
  ASSERT_FALSE(host.bus_address().empty()) << "the private session bus did not start";
  DesktopSession desktop({.program = kestro_executable(),
                          .window_manager_keys = true,
                          .env = {{"DBUS_SESSION_BUS_ADDRESS", host.bus_address()}}});
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(R"({"schemaVersion":1,"dictation":{"shortcut":{"enabled":true,"accelerator":"Alt+Space"}}})");
  ChildProcess& app = desktop.start_kestro();
  ASSERT_TRUE(host.wait_for_item()) << app.error_output();
  ASSERT_TRUE(eventually([&] {
    return app.error_output().find("shortcut: failed to register 'Alt+Space': the key combination Alt+Space is "
                                   "already grabbed by another program") != std::string::npos;
  })) << app.error_output();
  // The title comes with the first rendering, after the toggle's text of that rendering.
  auto title = wait_for_property(host, "Title", "Kestro - Idle");
  ASSERT_TRUE(title && *title == "Kestro - Idle") << app.error_output();
  EXPECT_TRUE(wait_for_label(host, "Start Dictation", "Start Dictation")) << app.error_output();

  const auto held = run_host(R"({"command":"set_shortcut","args":{"accelerator":"Control+Shift+J"}})", desktop.env());
  ASSERT_TRUE(held.out.starts_with(R"({"ok":true)")) << held.out << held.err;
  EXPECT_TRUE(wait_for_label(host, "Start Dictation", "Start Dictation  Ctrl+Shift+J")) << app.error_output();
  const auto cleared = run_host(R"({"command":"clear_shortcut"})", desktop.env());
  ASSERT_TRUE(cleared.out.starts_with(R"({"ok":true)")) << cleared.out << cleared.err;
  EXPECT_TRUE(wait_for_label(host, "Start Dictation", "Start Dictation")) << app.error_output();
}

const std::string kBusLost = "tray: the session bus went away; going on without the menu-bar icon\n";

TEST_F(TrayHostTest, LosingTheSessionBusLeavesTheApplicationRunningWithoutItsIcon) {
  ASSERT_TRUE(wait_for_property(host, "Title", "Kestro - Idle")) << app->output();
  ASSERT_TRUE(setup_finished(env)) << app->output();
  host.kill_bus();
  ASSERT_TRUE(app->wait_for_output(kBusLost)) << app->output();
  // A change the main thread carries out, answered after the loss: the process did not end itself.
  auto changed = headless(env, root.path(),
                          R"({"command":"update_settings","args":{"patch":{"general":{"showStatusOverlay":false}}}})");
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(changed.out.starts_with(R"({"ok":true)")) << changed.out;
  EXPECT_TRUE(app->running()) << app->output();
  EXPECT_EQ(count_of(app->output(), kBusLost), 1u) << app->output();
  EXPECT_EQ(app->output().find("connection is closed"), std::string::npos) << "one line says it all\n"
                                                                           << app->output();
}

TEST(TrayHostLifecycle, AWatcherThatComesLateOrComesBackGetsTheItem) {
  OwnXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  TrayHost host(false);
  ASSERT_FALSE(host.bus_address().empty()) << "the private session bus did not start";
  TempDir root;
  const auto env = desktop_env(root.path(), {{"DBUS_SESSION_BUS_ADDRESS", host.bus_address()},
                                             {"DISPLAY", xvfb.name()}});
  DesktopProcess app({}, env);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(setup_finished(env)) << app.output();
  EXPECT_EQ(app.output().find("failed to create tray"), std::string::npos) << app.output();

  // The panel starts after the application, then restarts twice.
  for (int appearance = 1; appearance <= 3; ++appearance) {
    SCOPED_TRACE("appearance " + std::to_string(appearance));
    if (appearance > 1) ASSERT_TRUE(host.stop_watcher());
    ASSERT_TRUE(host.start_watcher());
    ASSERT_TRUE(host.wait_for_item()) << app.output();
    auto title = wait_for_property(host, "Title", "Kestro - Idle");
    EXPECT_TRUE(title && *title == "Kestro - Idle") << app.output();
    EXPECT_TRUE(wait_for_entry(host, "Start Dictation  Alt+Space")) << app.output();
  }
  EXPECT_TRUE(app.running()) << app.output();
}

// The idle icon's file, as a host reads it, on the panels it has to read on: Xfce's stock panel is dark
// while the desktop's theme is light, and other desktops pair a light panel with a dark theme. The icon,
// laid over both panels, is kept (screenshots/tray-idle-<theme>.png in the test's working folder).
struct DesktopTheme {
  const char* name;
  const char* gtk_settings;  // the desktop's GTK settings file (gtk-3.0/settings.ini)
  bool dark;
};

class TrayIconFile : public ::testing::TestWithParam<DesktopTheme> {};

TEST_P(TrayIconFile, TheIdleIconReadsOnADarkAndOnALightPanel) {
  const DesktopTheme& theme = GetParam();
  OwnXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  TrayHost host;
  ASSERT_FALSE(host.bus_address().empty()) << "the private session bus did not start";
  TempDir root;
  const auto env = desktop_env(root.path(), {{"DBUS_SESSION_BUS_ADDRESS", host.bus_address()}, {"DISPLAY", xvfb.name()}});
  const std::filesystem::path gtk_settings = std::filesystem::path(env.at("XDG_CONFIG_HOME")) / "gtk-3.0";
  std::filesystem::create_directories(gtk_settings);
  write_file(gtk_settings / "settings.ini", theme.gtk_settings);
  DesktopProcess app({}, env);
  ASSERT_TRUE(host.wait_for_item()) << app.output();
  auto icon = host.item_property("IconName");
  ASSERT_TRUE(icon) << icon.error();
  auto shown = read_png(*icon);
  ASSERT_TRUE(shown) << shown.error();
  const platform::RgbaImage mask = app_shell::tray_icon_image(app_shell::TrayVisual::Idle);
  EXPECT_TRUE(*shown == platform::rules::tint_template_image(mask, theme.dark)) << "the ink of the " << theme.name << " theme";

  const Rgb panels[] = {{0x35, 0x35, 0x35}, {0xf0, 0xf0, 0xf0}};
  XCapture both;
  both.width = static_cast<int>(shown->width) * 2;
  both.height = static_cast<int>(shown->height);
  for (int y = 0; y < both.height; ++y) {
    for (int x = 0; x < both.width; ++x) {
      const Rgb pixel = shown_on(*shown, x % static_cast<int>(shown->width), y, panels[x / shown->width]);
      both.rgb.insert(both.rgb.end(), {static_cast<std::uint8_t>(pixel.red), static_cast<std::uint8_t>(pixel.green),
                                       static_cast<std::uint8_t>(pixel.blue)});
    }
  }
  std::filesystem::create_directories(std::filesystem::current_path() / "screenshots");
  const auto kept = std::filesystem::current_path() / "screenshots" / (std::string("tray-idle-") + theme.name + ".png");
  EXPECT_TRUE(both.write_png(kept.string()));
  for (const Rgb& panel : panels) {
    const MarkReading reading = read_mark(mask, *shown, panel);
    EXPECT_EQ(reading.parts, 6);
    EXPECT_GE(reading.weakest_part, 3.0) << "a bar on panel " << panel.red << " (" << kept << ")";
    EXPECT_GE(reading.weakest_presence, 3.0) << "the mark on panel " << panel.red << " (" << kept << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, TrayIconFile,
                         ::testing::Values(DesktopTheme{"light", "[Settings]\ngtk-theme-name=Adwaita\n", false},
                                           DesktopTheme{"dark", "[Settings]\ngtk-application-prefer-dark-theme=1\n", true}),
                         [](const ::testing::TestParamInfo<DesktopTheme>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing
