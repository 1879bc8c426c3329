// The set-up step in this process, on the shell's fake: what it registers and serves, and the probe.

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "app/desktop_app.hpp"
#include "engine/state.hpp"
#include "lib/commands.hpp"
#include "lib/setup.hpp"
#include "platform/fake_hotkey.hpp"
#include "platform/fake_shell.hpp"
#include "settings/state.hpp"
#include "settings_sync/handler.hpp"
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
    // Only these three names resolve, so nothing from the real environment reaches the app;
    // XDG_CONFIG_HOME also decides config_dir below.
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
  // This runs before members are destroyed, so the app and shell are released while hotkeys is
  // still alive, whereas declaration order alone would drop hotkeys first.
  ~SetupStep() override {
    app.reset();
    shell.reset();
  }

  // The setup runs on the shell's main thread and this call blocks until it returns its status.
  Status run_setup(bool probe, std::ostream* diagnostics = nullptr) {
    SetupOptions options;
    options.probe = probe;
    options.env = lookup;
    options.diagnostics = diagnostics;
    options.hotkeys = [this]() -> Result<std::shared_ptr<platform::HotkeyLayer>> {
      // When a failure text is set, the hotkey layer cannot be opened and setup gets that text.
      if (layer_failure) return fail(*layer_failure);
      return hotkeys;
    };
    std::promise<Status> done;
    EXPECT_TRUE(shell->post([&] { done.set_value(setup_app(app, options)); }));
    return done.get_future().get();
  }

  // A page's command through the command table, on the main thread; main-thread bodies answer at once.
  Result<std::string> page_command(const std::string& name, const std::string& args) {
    struct Channel final : platform::Responder::Channel {
      void send(Result<std::string> answer) override { answers.set_value(std::move(answer)); }
      std::promise<Result<std::string>> answers;
    };
    auto channel = std::make_shared<Channel>();
    auto answer = channel->answers.get_future();
    EXPECT_TRUE(shell->post([&] {
      platform::Responder responder(channel);
      // The label "settings" stands for the calling window.
      command_dispatcher(app)({name, args, "settings"}, responder);
    }));
    // Blocks until the dispatcher or a task answers.
    return answer.get();
  }

  // The same command handed over by a headless host through the owner socket.
  Result<std::string> forwarded_command(const std::string& name, const Json& args) {
    // The args go both as parsed JSON and as their dumped text; the JSON answer is dumped so it
    // compares with page answers.
    auto answer = settings_sync::handle_gui_request(*app, {name, args, args.dump()});
    if (!answer) return fail(answer.error());
    return answer->dump();
  }

  std::filesystem::path config_dir() const { return dir / "config-home" / "com.lanternforge.kestro"; }

  testing::TempDir dir;
  app::EnvLookup lookup;
  std::shared_ptr<platform::FakeShell> shell;
  std::shared_ptr<app::DesktopApp> app;
  std::shared_ptr<platform::FakeHotkeyLayer> hotkeys = std::make_shared<platform::FakeHotkeyLayer>();
  std::optional<std::string> layer_failure;  // the hotkey layer cannot be opened, with this text
};

TEST_F(SetupStep, RegistersTheStatesTakesTheLockAndServesTheOwnerSocket) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_setup(false));
  // Without the probe, setup prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(app->try_state<settings::SettingsState>(), nullptr);
  EXPECT_NE(app->try_state<settings_sync::SettingsOwnerLock>(), nullptr);
  EXPECT_NE(app->try_state<engine::EngineState>(), nullptr);
  EXPECT_NE(app->try_state<updater::UpdaterRuntimeState>(), nullptr);
  EXPECT_NE(app->try_state<status_hud::StatusHudState>(), nullptr);
  EXPECT_NE(app->try_state<shortcut::ActiveShortcut>(), nullptr);
  EXPECT_NE(app->try_state<settings_sync::SettingsIpcServer>(), nullptr);
  // Only the default shortcut is registered.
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

TEST_F(SetupStep, WithoutAHotkeyLayerTheShortcutCommandsAnswerAsForARefusedRegistration) {
  layer_failure = "cannot open X display";
  std::ostringstream diagnostics;
  ASSERT_TRUE(run_setup(false, &diagnostics));
  // The layer's failure text shows up twice: once for the layer, once for the default shortcut it
  // could not register.
  EXPECT_NE(diagnostics.str().find("shortcut: global shortcuts are unavailable: cannot open X display\n"
                                   "shortcut: failed to register 'Alt+Space': global shortcuts are unavailable: "
                                   "cannot open X display\n"),
            std::string::npos)
      << diagnostics.str();
  ASSERT_NE(app->try_state<shortcut::ActiveShortcut>(), nullptr);
  const std::string refused =
      "shortcut conflict: could not register 'Control+Shift+J': global shortcuts are unavailable: cannot open X display";

  struct Case {
    std::string command;
    std::string args;
    Result<std::string> answer;
  };
  // The cases run in order and share state: the refused set leaves no active shortcut, so both
  // active_shortcut calls answer null.
  const Case page_cases[] = {
      {"active_shortcut", "{}", "null"},
      {"set_shortcut", R"({"accelerator":"Control+Shift+J"})", fail(refused)},
      {"suspend_shortcut_recording", "{}", "null"},
      {"restore_shortcut_recording", "{}", "null"},
      {"clear_shortcut", "{}", "null"},
      {"active_shortcut", "{}", "null"},
  };
  for (const auto& c : page_cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(page_command(c.command, c.args), c.answer);
  }

  // Forwarded, the refused change leaves the settings as they were; a removal is stored.
  EXPECT_EQ(forwarded_command("set_shortcut", Json{{"accelerator", "Control+Shift+J"}}), Result<std::string>(fail(refused)));
  // The lambda reads a fresh snapshot each time, so it sees the change made by clear_shortcut.
  auto stored = [&] { return app->try_state<settings::SettingsState>()->snapshot().dictation.shortcut; };
  // The refused change left the stored shortcut enabled.
  EXPECT_TRUE(stored().enabled);
  auto cleared = forwarded_command("clear_shortcut", Json::object());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(stored().enabled);
}

TEST_F(SetupStep, TheProbeShowsTheMainWindowPrintsItsLineAndExits) {
  // The hidden main window is created once the loop is ready, so the probe has something to show.
  shell->start([&](platform::RunEvent& event) {
    if (event.kind == platform::RunEventKind::Ready) ASSERT_TRUE(shell->create_window({.label = "main", .visible = false}));
  });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_setup(true));
  // The probe prints exactly this line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "kestro-gui-launch-probe=ready\n");
  EXPECT_TRUE(shell->called("show main"));
  // The probe ends the event loop, and the exit code is 0.
  ASSERT_TRUE(testing::eventually([&] { return shell->loop_ended(); }, 30s));
  EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(SetupStep, TheProbeStopsWithoutAMainWindow) {
  ::testing::internal::CaptureStdout();
  // Without a main window the probe fails and prints nothing.
  EXPECT_EQ(run_setup(true), Status(fail("GUI launch probe could not find the main window")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SetupStep, TheProbeStopsWhenTheMainWindowCannotBeShown) {
  // The window exists, but every "show main" call is made to fail with this text, which the
  // probe's error repeats.
  ASSERT_TRUE(shell->post([&] { ASSERT_TRUE(shell->create_window({.label = "main", .visible = false})); }));
  shell->fail_calls("show main", "the window manager refused");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_setup(true), Status(fail("GUI launch probe could not show main window: the window manager refused")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace kestro::lib
