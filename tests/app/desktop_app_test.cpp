// The desktop application handle over the shell's fake.

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "app/headless_app.hpp"
#include "platform/fake_shell.hpp"

namespace kestro::app {
namespace {

// One scenario run in order: directories derived from the injected HOME, a main-thread job run by
// the shell's drain, an event delivered to the "main" view as "name payload", and then a restart
// after which posting and emitting both fail.
TEST(DesktopApp, TheShellCarriesEventsWorkExitAndRestart) {
  auto shell = std::make_shared<platform::FakeShell>();
  auto app = std::make_shared<DesktopApp>(
      shell, DesktopApp::Options{.env = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "HOME") return "/home/someone";
        return std::nullopt;
      }});
  EXPECT_EQ(shell_of(*app), shell);
  EXPECT_EQ(app->app_config_dir(), std::filesystem::path("/home/someone/.config/com.lanternforge.kestro"));
  EXPECT_EQ(app->app_data_dir(), std::filesystem::path("/home/someone/.local/share/com.lanternforge.kestro"));

  shell->start([&](platform::RunEvent& event) {
    // The window labelled "main" is created on the Ready event, so the later emit has a view to
    // reach.
    if (event.kind == platform::RunEventKind::Ready) ASSERT_TRUE(shell->create_window({.label = "main"}));
  });
  bool on_main = false;
  ASSERT_TRUE(app->run_on_main_thread([&] { on_main = app->is_main_thread(); }));
  shell->drain();
  EXPECT_TRUE(on_main);
  EXPECT_FALSE(app->is_main_thread());
  ASSERT_TRUE(app->emit("engine://transcript", R"({"text":"hello world"})"));
  EXPECT_EQ(shell->view_messages("main"), std::vector<std::string>{R"(engine://transcript {"text":"hello world"})"});

  // The restart takes effect only when the shell drains; the restart count then reads 1.
  app->request_restart();
  shell->drain();
  EXPECT_EQ(shell->restart_count(), 1);
  EXPECT_FALSE(app->run_on_main_thread([] {}));
  EXPECT_FALSE(app->emit("engine://state", "{}"));
  HeadlessApp headless(HeadlessApp::Options{});
  // A headless app has no shell, so shell_of gives nullptr.
  EXPECT_EQ(shell_of(headless), nullptr);
}

}  // namespace
}  // namespace kestro::app
