// The settings window of the running `kestro` under a window manager: the manager's close hides it, the
// application keeps running, and opening it again shows the same window.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/child_process.hpp"
#include "support/count_of.hpp"
#include "support/desktop_process.hpp"
#include "support/own_xvfb.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Clicks the menu entry once it carries the label; false (with the reason as a test failure) otherwise.
bool click_entry(TrayHost& host, const std::string& label_prefix) {
  Result<HostMenuEntry> entry = fail("not looked up yet");
  eventually([&] { return (entry = host.entry_starting(label_prefix)).has_value(); });
  if (!entry) {
    ADD_FAILURE() << entry.error();
    return false;
  }
  auto clicked = host.click(entry->id);
  if (!clicked) ADD_FAILURE() << clicked.error();
  return clicked.has_value();
}

TEST(SettingsWindowUnderWindowManager, CloseHidesOpeningShowsTheSameWindowAndTheShortcutHidesIt) {
  OwnXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  ChildProcess openbox({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", xvfb.name()}, {"HOME", "/tmp"}});
  ASSERT_TRUE(openbox.started());
  XProbe x(xvfb.name());
  ASSERT_TRUE(x.connected());
  ASSERT_TRUE(eventually([&] { return x.window_manager_running(); })) << "openbox did not take the screen";

  TrayHost host;
  TempDir root;
  const auto env = desktop_env(root.path(), {{"DBUS_SESSION_BUS_ADDRESS", host.bus_address()},
                                             {"DISPLAY", xvfb.name()},
                                             {"KESTRO_DEBUG_AFTER_DICTATION", "1"}});
  std::filesystem::create_directories(env.at("KESTRO_CONFIG_DIR"));
  write_file(std::filesystem::path(env.at("KESTRO_CONFIG_DIR")) / "settings.json",
             R"({"schemaVersion":1,"dictation":{"shortcut":{"enabled":true,"accelerator":"Control+Shift+D"}}})");
  DesktopProcess app({}, env);
  ASSERT_TRUE(host.wait_for_item()) << app.output();

  // A failed start leaves the dictation tab as the recovery, so the settings item opens at that tab.
  ASSERT_TRUE(click_entry(host, "Start Dictation"));
  ASSERT_TRUE(click_entry(host, "Open Dictation Settings...")) << app.output();
  XProbe::WindowId settings = 0;
  ASSERT_TRUE(eventually([&] {
    settings = x.find_window("Kestro Settings").value_or(0);
    return settings != 0 && x.is_viewable(settings);
  })) << app.output();

  x.request_close(settings);
  ASSERT_TRUE(eventually([&] { return !x.is_viewable(settings); })) << app.output();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app.running()) << "closing a window never ends the application";
  EXPECT_EQ(x.find_window("Kestro Settings"), settings) << "hidden, not destroyed";

  ASSERT_TRUE(click_entry(host, "Open Dictation Settings..."));
  ASSERT_TRUE(eventually([&] { return x.is_viewable(settings); })) << app.output();
  EXPECT_EQ(x.find_window("Kestro Settings"), settings) << "the same window again";
  const std::string opened = "outcome=recovery_open recovery=Dictation target=settings:dictation settings_opened=true";
  EXPECT_TRUE(eventually([&] { return count_of(app.output(), opened) == 2; })) << app.output();
  EXPECT_EQ(app.output().find("settings window:"), std::string::npos) << app.output();

  // The dictation shortcut (openbox keeps Alt+Space for its window menu), pressed while the engine is
  // idle, moves the settings window out of the way.
  x.press_keys({"Control_L", "Shift_L", "d"});
  EXPECT_TRUE(eventually([&] { return !x.is_viewable(settings); })) << app.output();
  EXPECT_TRUE(eventually([&] { return count_of(app.output(), "app shell: Start Dictation failed") == 1 &&
                                      count_of(app.output(), "engine: dictation start failed") == 2; }))
      << "the press also toggled: " << app.output();

  // The process may end before it answers the click: the exit status is the answer.
  auto quit = host.entry_starting("Quit Kestro");
  ASSERT_TRUE(quit) << quit.error();
  (void)host.click(quit->id);
  EXPECT_EQ(app.wait_exit(20s), 0) << app.output();
}

}  // namespace
}  // namespace kestro::testing
