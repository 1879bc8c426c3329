// The settings window through the shell's fake: built once, shown again, told its tab.

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "platform/fake_shell.hpp"
#include "settings/window.hpp"

namespace kestro::settings {
namespace {

class SettingsWindow : public ::testing::Test {
 protected:
  SettingsWindow() : shell(std::make_shared<platform::FakeShell>()), app(std::make_shared<app::DesktopApp>(shell, app::DesktopApp::Options{})) {}
  ~SettingsWindow() override { app.reset(); }

  std::vector<platform::FakeShell::Event> tab_events() const {
    std::vector<platform::FakeShell::Event> out;
    for (const auto& event : shell->events()) {
      if (event.name == kSelectTabEvent) out.push_back(event);
    }
    return out;
  }

  std::shared_ptr<platform::FakeShell> shell;
  std::shared_ptr<app::DesktopApp> app;
};

TEST_F(SettingsWindow, TheFirstOpeningBuildsItOnTheTabAndLaterOnesShowTheSameWindow) {
  ASSERT_TRUE(open_settings_window_at(*app, SettingsTab::About));
  shell->drain();
  auto state = shell->window_state("settings");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->options.page, "index.html?settingsTab=about");
  EXPECT_EQ(state->options.title, "Kestro Settings");
  EXPECT_EQ(state->options.inner_size, (platform::LogicalSize{720, 660}));
  EXPECT_FALSE(state->options.resizable);
  EXPECT_FALSE(state->options.visible);  // built hidden, then shown
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"create_window settings index.html?settingsTab=about",
                                                      "show settings", "unminimize settings", "focus settings",
                                                      R"(emit settings://select-tab "about")"}));

  shell->clear_calls();
  ASSERT_TRUE(state);
  ASSERT_TRUE(app->run_on_main_thread([&] { (void)shell->window("settings")->hide(); }));
  shell->set_window_minimized("settings", true);
  ASSERT_TRUE(open_settings_window_at(*app, SettingsTab::Dictation));
  ASSERT_TRUE(open_settings_window(*app));
  shell->drain();
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"hide settings", "show settings", "unminimize settings",
                                                      "focus settings", R"(emit settings://select-tab "dictation")",
                                                      "show settings", "unminimize settings", "focus settings"}));
  EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"settings"});
  EXPECT_FALSE(shell->window_state("settings")->minimized);
  EXPECT_EQ(tab_events().size(), 2u);
}

TEST_F(SettingsWindow, FailuresArePrintedAndTheNextOpeningTriesAgain) {
  shell->fail_calls("create_window settings", "no display");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_settings_window(*app));
  shell->drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "settings window: failed to open: build settings window: no display\n");
  EXPECT_EQ(shell->window("settings"), nullptr);

  shell->clear_failures();
  shell->fail_calls("unminimize settings", "refused");
  shell->fail_calls("emit settings://select-tab", "no views");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_settings_window_at(*app, SettingsTab::Permissions));
  shell->drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings window: unminimize failed: refused\nsettings window: select-tab event failed: no views\n");
  EXPECT_TRUE(shell->called("focus settings"));
}

TEST_F(SettingsWindow, OpeningAnswersOnceItIsPostedAndFailsOnlyWhenItCannotBe) {
  shell->start([](platform::RunEvent&) {});
  shell->exit(0);
  shell->drain();
  auto opened = open_settings_window(*app);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "open settings window: schedule on main thread: the main loop has ended");
  auto scheduled = schedule_open_settings_window(*app, SettingsTab::General);
  ASSERT_FALSE(scheduled);
  EXPECT_EQ(scheduled.error(), "schedule on main thread: the main loop has ended");
}

TEST(SettingsTabs, NamesAndPanicTexts) {
  for (auto tab : {SettingsTab::General, SettingsTab::Dictation, SettingsTab::Features, SettingsTab::Permissions,
                   SettingsTab::About}) {
    EXPECT_EQ(settings_tab_named(settings_tab_text(tab)), tab);
  }
  EXPECT_EQ(settings_tab_named("About"), std::nullopt);
  EXPECT_EQ(settings_tab_text(SettingsTab::About), "about");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(42)), "non-string panic payload");
}

}  // namespace
}  // namespace kestro::settings
