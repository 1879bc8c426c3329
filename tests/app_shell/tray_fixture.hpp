#pragma once
// The shell's rules against the recording fake shell: an engine state whose phase byte the test sets,
// settings that the test replaces, a global shortcut in force (Alt+Space unless the test holds another or
// none), and a status-line clock that the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app_shell/state.hpp"
#include "app_shell/tray.hpp"
#include "engine/state.hpp"
#include "settings/state.hpp"
#include "shortcut/shortcut.hpp"
#include "support/fake_desktop.hpp"

namespace kestro::testing {

class ShellRulesTest : public ::testing::Test {
 protected:
  ShellRulesTest() {
    desktop.app.manage(engine);
    desktop.app.manage(settings);
    shortcut->publish("Alt+Space");
    desktop.app.manage(shortcut);
    desktop.start();
  }

  // `app_shell::setup` on the main thread, with the test's clock.
  void set_up_shell() {
    auto state = std::make_shared<app_shell::AppShellState>();
    state->now = [this] {
      return app_shell::MonotonicClock::time_point{} + std::chrono::seconds(clock_seconds.load());
    };
    desktop.app.manage(state);
    desktop.on_main([this] { app_shell::setup(desktop.app); });
  }
  std::shared_ptr<app_shell::AppShellState> shell_state() { return app_shell::shell_state(desktop.app); }

  void set_phase(std::uint8_t value) { engine->phase()->store(value); }
  void hold_shortcut(std::optional<std::string> accelerator) { shortcut->publish(std::move(accelerator)); }

  std::string item_text(const std::string& id) { return desktop.shell->menu_item(id).value().text; }
  bool item_enabled(const std::string& id) { return desktop.shell->menu_item(id).value().enabled; }
  std::size_t calls_starting(std::string_view prefix) {
    std::size_t count = 0;
    for (const auto& line : desktop.shell->calls()) count += line.starts_with(prefix) ? 1 : 0;
    return count;
  }
  // The icon shows `visual`, as a template image exactly for Idle.
  void expect_icon(app_shell::TrayVisual visual, const std::string& why) {
    auto tray = desktop.shell->tray_state();
    ASSERT_TRUE(tray) << why;
    EXPECT_TRUE(tray->icon == app_shell::tray_icon_image(visual)) << why << ": visual " << int(visual);
    EXPECT_EQ(tray->icon_is_template, visual == app_shell::TrayVisual::Idle) << why;
  }

  FakeDesktop desktop;
  std::shared_ptr<engine::EngineState> engine = std::make_shared<engine::EngineState>();
  std::shared_ptr<settings::SettingsState> settings =
      std::make_shared<settings::SettingsState>(desktop.dirs / "settings.json", settings::Settings{});
  std::shared_ptr<shortcut::ActiveShortcut> shortcut =
      std::make_shared<shortcut::ActiveShortcut>(shortcut::unavailable_layer("not in these tests"), shortcut::PressActions{});
  std::atomic<std::int64_t> clock_seconds{1000};
};

}  // namespace kestro::testing
