// The settings window against the recording fake shell, with the shell's window policy in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app_shell/tray.hpp"
#include "app_shell/window_policy.hpp"
#include "settings/window.hpp"
#include "support/fake_desktop.hpp"

namespace kestro::testing {
namespace {

using Event = platform::FakeShell::Event;
using settings::SettingsTab;

// Each test starts the fake desktop and runs the shell's setup on the main thread, so the window
// policy is in place before any opening.
class SettingsWindowTest : public ::testing::Test {
 protected:
  SettingsWindowTest() {
    desktop.start();
    desktop.on_main([this] { app_shell::setup(desktop.app); });
    // Setup's own shell calls are cleared here so that each test's call log starts with its own
    // openings.
    desktop.shell->clear_calls();
  }
  // Asserts only that the opening was posted, then drains the shell so the posted work has run
  // before the test looks at calls or window state.
  void open(std::optional<SettingsTab> tab) {
    ASSERT_TRUE(settings::schedule_open_settings_window(desktop.app, tab));
    desktop.shell->drain();
  }
  // Keeps the recorded lines for building, showing, unminimizing, focusing and emitting, in the
  // order they were made, and drops every other recorded line.
  std::vector<std::string> window_calls() {
    std::vector<std::string> lines;
    for (const auto& line : desktop.shell->calls()) {
      if (line.starts_with("create_window") || line.starts_with("show ") || line.starts_with("unminimize ") ||
          line.starts_with("focus ") || line.starts_with("emit "))
        lines.push_back(line);
    }
    return lines;
  }

  FakeDesktop desktop;
};

TEST_F(SettingsWindowTest, TabNamesBothWays) {
  const std::pair<SettingsTab, const char*> tabs[] = {{SettingsTab::General, "general"},
                                                       {SettingsTab::Dictation, "dictation"},
                                                       {SettingsTab::Features, "features"},
                                                       {SettingsTab::Permissions, "permissions"},
                                                       {SettingsTab::About, "about"}};
  for (const auto& [tab, name] : tabs) {
    EXPECT_EQ(settings::settings_tab_text(tab), name);
    EXPECT_EQ(settings::settings_tab_named(name), tab);
  }
  // Lookup is exact: the empty name, a capitalised name, an unknown name and a trailing space all
  // give no tab.
  for (const char* other : {"", "About", "advanced", "about "}) EXPECT_FALSE(settings::settings_tab_named(other));
}

TEST_F(SettingsWindowTest, FirstOpeningAtATabBuildsShowsAndSelectsIt) {
  open(SettingsTab::About);
  // The first opening builds the window with the tab in its query string, then shows, unminimizes
  // and focuses it, and finally emits the tab name as a JSON string.
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"create_window settings index.html?settingsTab=about",
                                                      "show settings", "unminimize settings", "focus settings",
                                                      "emit settings://select-tab \"about\""}));
  const auto window = desktop.shell->window_state("settings").value();
  EXPECT_EQ(window.options.title, "Kestro Settings");
  EXPECT_EQ(window.options.inner_size, (platform::LogicalSize{720, 660}));
  EXPECT_FALSE(window.options.resizable);
  EXPECT_EQ(window.options.title_bar, platform::TitleBarStyle::Overlay);
  EXPECT_FALSE(window.options.visible) << "built hidden, shown right after";
  EXPECT_TRUE(window.visible);
  // A visible settings window puts the shell in the Regular activation policy.
  EXPECT_EQ(desktop.shell->activation_policy(), platform::ActivationPolicy::Regular);
}

TEST_F(SettingsWindowTest, LaterOpeningsShowTheSameWindowAndSendOnlyAGivenTab) {
  open(std::nullopt);
  EXPECT_TRUE(desktop.shell->called("create_window settings index.html"));
  // Without a tab, the page is built with no query and no select-tab event goes out.
  EXPECT_TRUE(desktop.shell->events().empty()) << "no tab, no event";

  // Closing hides the window instead of destroying it: it becomes invisible and marked hidden, and
  // the policy drops to Accessory.
  EXPECT_TRUE(desktop.shell->request_close("settings"));
  EXPECT_FALSE(desktop.shell->window_state("settings")->visible);
  EXPECT_TRUE(app_shell::user_facing_window_is_marked_hidden(desktop.app, "settings"));
  EXPECT_EQ(desktop.shell->activation_policy(), platform::ActivationPolicy::Accessory);

  desktop.shell->clear_calls();
  // Minimizing first gives the unminimize step something to undo, as checked below.
  desktop.shell->set_window_minimized("settings", true);
  open(SettingsTab::Dictation);
  open(SettingsTab::Features);
  open(std::nullopt);
  // Reopening never builds again, and each opening shows, unminimizes and focuses the window. Only
  // the openings that give a tab emit one.
  EXPECT_EQ(window_calls(), (std::vector<std::string>{
                                "show settings", "unminimize settings", "focus settings",
                                "emit settings://select-tab \"dictation\"", "show settings", "unminimize settings",
                                "focus settings", "emit settings://select-tab \"features\"", "show settings",
                                "unminimize settings", "focus settings"}));
  EXPECT_TRUE(desktop.shell->window_state("settings")->visible);
  EXPECT_FALSE(desktop.shell->window_state("settings")->minimized);
  const auto labels = desktop.shell->window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "settings"), 1) << "one settings window";
  EXPECT_FALSE(app_shell::user_facing_window_is_marked_hidden(desktop.app, "settings"));
  EXPECT_EQ(desktop.shell->activation_policy(), platform::ActivationPolicy::Regular);
}

TEST_F(SettingsWindowTest, FailuresArePrintedAndTheOpeningGoesOn) {
  // The build fails with "no display". The error is printed with each layer's prefix, yet open's
  // posting still succeeds.
  desktop.shell->fail_calls("create_window settings", "no display");
  ::testing::internal::CaptureStderr();
  open(SettingsTab::General);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings window: failed to open: build settings window: no display\n");
  EXPECT_FALSE(desktop.shell->window("settings"));
  EXPECT_TRUE(desktop.shell->events().empty());

  desktop.shell->clear_failures();
  // Each later step is made to fail. Each failure is printed in step order, and the remaining
  // steps still run.
  for (const char* step : {"show settings", "unminimize settings", "focus settings", "emit settings://select-tab"}) {
    desktop.shell->fail_calls(step, "refused");
  }
  ::testing::internal::CaptureStderr();
  open(SettingsTab::General);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings window: show failed: refused\n"
            "settings window: unminimize failed: refused\n"
            "settings window: focus failed: refused\n"
            "settings window: select-tab event failed: refused\n");
  // The window exists even though every step after building it failed.
  EXPECT_TRUE(desktop.shell->window("settings")) << "the next opening built it";
}

TEST_F(SettingsWindowTest, CallersSeeOnlyAFailureToPost) {
  std::promise<void> release;
  // This item blocks the main loop until the promise is released. The shared future lets the
  // lambda be copied.
  ASSERT_TRUE(desktop.shell->post([waiting = release.get_future().share()] { waiting.wait(); }));
  ASSERT_TRUE(settings::open_settings_window(desktop.app));
  // A successful answer means only that the opening was posted; the window is built later, on the
  // main loop.
  EXPECT_FALSE(desktop.shell->window("settings")) << "answered once posted, before the window is built";
  release.set_value();
  desktop.shell->drain();
  EXPECT_TRUE(desktop.shell->window("settings"));

  desktop.shell->exit(0);
  // Waiting until the loop has ended ensures the calls below find it closed rather than racing its
  // shutdown.
  ASSERT_TRUE(eventually([this] { return desktop.shell->loop_ended(); }));
  struct Case {
    Status status;
    std::string error;
  };
  // The three calls run while the array is built. The two open_settings_window entry points add
  // their own prefix to the scheduling error.
  const Case cases[] = {
      {settings::schedule_open_settings_window(desktop.app, SettingsTab::About),
       "schedule on main thread: the main loop has ended"},
      {settings::open_settings_window(desktop.app), "open settings window: schedule on main thread: the main loop has ended"},
      {settings::open_settings_window_at(desktop.app, SettingsTab::Permissions),
       "open settings window: schedule on main thread: the main loop has ended"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error(), c.error);
  }
}

}  // namespace
}  // namespace kestro::testing
