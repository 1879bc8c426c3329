// The set-up step in this process, on the shell's fake: what it registers and serves, and the probe.

#include <gtest/gtest.h>

#include <future>

#include "app/desktop_app.hpp"
#include "engine/state.hpp"
#include "lib/setup.hpp"
#include "platform/fake_hotkey.hpp"
#include "platform/fake_shell.hpp"
#include "settings/state.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/server.hpp"
#include "shortcut/shortcut.hpp"
#include "status_hud/status_hud.hpp"
#include "support/desktop_process.hpp"
#include "support/temp_dir.hpp"
#include "updater/phase.hpp"

namespace kestro::lib {
namespace {

using namespace std::chrono_literals;

class SetupStep : public ::testing::Test {
 protected:
  SetupStep() {
    lookup = [this](const char* name) -> std::optional<std::string> {
      const std::string key(name);
      if (key == "HOME") return dir.path().string();
      if (key == "XDG_CONFIG_HOME") return (dir / "config-home").string();
      if (key == "XDG_DATA_HOME") return (dir / "data-home").string();
      return std::nullopt;
    };
    shell = std::make_shared<platform::FakeShell>();
    app = std::make_shared<app::DesktopApp>(shell, app::DesktopApp::Options{.env = lookup});
  }
  ~SetupStep() override {
    app.reset();
    shell.reset();
  }

  Status run_setup(bool probe) {
    SetupOptions options;
    options.probe = probe;
    options.env = lookup;
    options.hotkeys = [this]() -> Result<std::shared_ptr<platform::HotkeyLayer>> { return hotkeys; };
    std::promise<Status> done;
    EXPECT_TRUE(shell->post([&] { done.set_value(setup_app(app, options)); }));
    return done.get_future().get();
  }

  std::filesystem::path config_dir() const { return dir / "config-home" / "com.lanternforge.kestro"; }

  testing::TempDir dir;
  app::EnvLookup lookup;
  std::shared_ptr<platform::FakeShell> shell;
  std::shared_ptr<app::DesktopApp> app;
  std::shared_ptr<platform::FakeHotkeyLayer> hotkeys = std::make_shared<platform::FakeHotkeyLayer>();
};

TEST_F(SetupStep, RegistersTheStatesTakesTheLockAndServesTheOwnerSocket) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_setup(false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(app->try_state<settings::SettingsState>(), nullptr);
  EXPECT_NE(app->try_state<settings_sync::SettingsOwnerLock>(), nullptr);
  EXPECT_NE(app->try_state<engine::EngineState>(), nullptr);
  EXPECT_NE(app->try_state<updater::UpdaterRuntimeState>(), nullptr);
  EXPECT_NE(app->try_state<status_hud::StatusHudState>(), nullptr);
  EXPECT_NE(app->try_state<shortcut::ActiveShortcut>(), nullptr);
  EXPECT_NE(app->try_state<settings_sync::SettingsIpcServer>(), nullptr);
  EXPECT_EQ(hotkeys->registered(), std::vector<std::string>{"Alt+Space"});
  EXPECT_TRUE(std::filesystem::exists(config_dir() / settings_sync::kOwnerSocketFileName));
  // The owner lock is ours now.
  auto other = settings_sync::SettingsOwnerLock::try_acquire(config_dir());
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<settings_sync::SettingsOwnerLock::Held>(*other));
  // The stored model choice was repaired and announced as the model runtime's change.
  ASSERT_FALSE(shell->events().empty());
  EXPECT_EQ(shell->events().front().name, "settings-changed");
  EXPECT_TRUE(shell->events().front().payload.ends_with(R"("origin":"model-runtime"})"));
}

TEST_F(SetupStep, TheProbeShowsTheMainWindowPrintsItsLineAndExits) {
  shell->start([&](platform::RunEvent& event) {
    if (event.kind == platform::RunEventKind::Ready) ASSERT_TRUE(shell->create_window({.label = "main", .visible = false}));
  });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_setup(true));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "kestro-gui-launch-probe=ready\n");
  EXPECT_TRUE(shell->called("show main"));
  ASSERT_TRUE(testing::eventually([&] { return shell->loop_ended(); }, 30s));
  EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(SetupStep, TheProbeStopsWithoutAMainWindow) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_setup(true), Status(fail("GUI launch probe could not find the main window")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SetupStep, TheProbeStopsWhenTheMainWindowCannotBeShown) {
  ASSERT_TRUE(shell->post([&] { ASSERT_TRUE(shell->create_window({.label = "main", .visible = false})); }));
  shell->fail_calls("show main", "the window manager refused");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_setup(true), Status(fail("GUI launch probe could not show main window: the window manager refused")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace kestro::lib
