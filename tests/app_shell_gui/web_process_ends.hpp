#pragma once
// The real desktop application on a display of its own with a tray host, whose web processes a test
// kills, and what the tests see of it: the line that stands in for a lost page, the page loads that the
// fixture page counts, the restarts in place it says it made.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/count_of.hpp"
#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/process_tree.hpp"
#include "support/tray_host.hpp"
#include "support/web_process_killer.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {

// Whether the window shows the line that stands in for its page: its text across the middle of the window,
// where the fixture page draws nothing.
inline bool shows_the_lost_page_line(XProbe& x, XProbe::WindowId window) {
  const XCapture shot = x.capture(window);
  int ink = 0;
  for (int y = shot.height / 2 - 20; y >= 0 && y < shot.height / 2 + 20; ++y) {
    for (int column = 0; column < shot.width; ++column) {
      const auto pixel = shot.at(column, y);
      ink += pixel.red + pixel.green + pixel.blue < 250;
    }
  }
  return ink > 100;
}

inline int page_loads(const DesktopSession& desktop) {
  auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
  return settings.is_object() ? settings.value("fixturePageLoads", 0) : 0;
}

// The real application with a tray host, its main window's page loaded once (the fixture page counts its
// loads), killed again and again. A fixture that derives from it may start another program, with other
// settings and further entries of its environment.
class WebProcessEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(host.bus_address().empty()) << "the private session bus did not start";
    options.env["DBUS_SESSION_BUS_ADDRESS"] = host.bus_address();
    desktop = std::make_unique<DesktopSession>(options);
    ASSERT_EQ(desktop->failure(), "");
    desktop->write_settings(settings);
    app = &desktop->start_kestro();
    x.emplace(desktop->display());
    ASSERT_TRUE(x->connected());
    ASSERT_TRUE(eventually([&] {
      main = x->find_window("Kestro").value_or(0);
      return main && x->is_viewable(main) && page_loads(*desktop) == 1;
    })) << app->error_output();
    ASSERT_TRUE(host.wait_for_item()) << app->error_output();
  }

  // Whether the application printed `line` (`times` times in all) before it ended, if it did.
  bool printed_while_running(const std::string& line, std::size_t times = 1) {
    const bool printed = eventually([&] { return app->exit_status() || count_of(app->error_output(), line) >= times; },
                                    std::chrono::minutes(2));
    return printed && !app->exit_status();
  }

  // Nothing that an earlier program image started is left unreaped once the new one runs.
  void leaves_no_child_unreaped() {
    EXPECT_TRUE(eventually([&] { return unreaped_children(app->pid()).empty(); }))
        << unreaped_children(app->pid()).size() << " children not reaped";
  }

  // Still up and the settings owner, answering a second process, with the line in its main window.
  void stays_up_answering_with_the_lost_page_line() {
    ASSERT_FALSE(app->exit_status()) << "the application ended: " << app->error_output();
    const auto answer = run_host(R"({"command":"get_settings"})", desktop->env());
    EXPECT_TRUE(answer.out.starts_with(R"({"ok":true)")) << answer.out << answer.err;
    EXPECT_TRUE(eventually([&] {
      main = x->find_window("Kestro").value_or(0);
      return main && x->is_viewable(main) && shows_the_lost_page_line(*x, main);
    })) << "no line in the main window";
  }

  // The icon in the tray host (registered `registrations` times in all) and the shortcut held, as before.
  void keeps_its_icon_and_its_shortcut(std::size_t registrations) {
    EXPECT_TRUE(host.wait_for_registrations(registrations)) << app->error_output();
    EXPECT_TRUE(eventually([&] { return x->key_grabbed_elsewhere({"Alt"}, "space"); })) << app->error_output();
  }

  // Reload has the focus in the window with the line: Return chooses it. After a start in place the
  // window is not given the keyboard of its own accord.
  void choose_reload() {
    ASSERT_TRUE(eventually([&] {
      main = x->find_window("Kestro").value_or(0);
      if (main && x->has_keyboard_focus(main)) return true;
      if (main) x->activate(main);
      return false;
    }));
    x->press_keys({"Return"});
  }

  // Reload brings the page back in `processes` new web processes: one for all windows, or one each for
  // the main window and the status HUD after a start in place, whose views were made while no page
  // had a process to share.
  void reload_brings_the_page_back(std::size_t processes = 1) {
    const int loads_before = page_loads(*desktop);
    choose_reload();
    EXPECT_TRUE(eventually([&] { return page_loads(*desktop) > loads_before; })) << app->error_output();
    EXPECT_TRUE(eventually([&] { return !shows_the_lost_page_line(*x, main); }));
    EXPECT_TRUE(eventually([&] { return web_processes_under(app->pid()).size() == processes; }))
        << web_processes_under(app->pid()).size() << " web processes";
    EXPECT_FALSE(app->exit_status()) << app->error_output();
  }

  // Every web process killed as soon as it appears, until the application has started again in place
  // `restarts` times in all, and for a while after: nothing it does meanwhile starts another process.
  void storm_until_restarted(std::size_t restarts, bool reload_first) {
    WebProcessKiller killer(app->pid(), WebProcessKiller::Kill::AsSoonAsSeen);
    if (reload_first) ASSERT_NO_FATAL_FAILURE(choose_reload());
    ASSERT_TRUE(printed_while_running(kRestarted, restarts)) << app->error_output();
    ASSERT_TRUE(eventually([&] { return web_processes_under(app->pid()).empty(); })) << "a web process outlived the restart";
    const int kills = killer.kills();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    killer.stop();
    EXPECT_EQ(killer.kills(), kills) << "a web process was started while the pages waited for Reload";
  }

  static constexpr const char* kRestarted = "desktop shell: started again after a web process ended before it had started";

  DesktopOptions options;
  std::string settings = R"({"schemaVersion":1,"fixtureCountLoads":true})";
  TrayHost host;
  std::unique_ptr<DesktopSession> desktop;
  ChildProcess* app = nullptr;
  std::optional<XProbe> x;
  XProbe::WindowId main = 0;
};

}  // namespace kestro::testing
