// The shell's own drawing against the recording fake shell: the stored appearance picks the theme
// variant, read as the pages read it, and reaches the shell through the shell's port.

#include <gtest/gtest.h>

#include "app/shell_port.hpp"
#include "app_shell/appearance.hpp"
#include "tray_fixture.hpp"

namespace kestro::testing {
namespace {

using platform::ThemeVariant;

class AppearanceTest : public ShellRulesTest {
 protected:
  void store(const std::string& appearance) { settings->lock()->general.appearance = appearance; }
};

TEST_F(AppearanceTest, TheStoredAppearancePicksTheVariantAsThePagesReadIt) {
  struct Case {
    const char* appearance;
    ThemeVariant variant;
    const char* line;
  };
  const Case cases[] = {
      {"dark", ThemeVariant::Dark, "set_theme_variant dark"},
      {"light", ThemeVariant::Light, "set_theme_variant light"},
      {"auto", ThemeVariant::System, "set_theme_variant system"},
      {"sepia", ThemeVariant::System, "set_theme_variant system"},
      {"Dark", ThemeVariant::System, "set_theme_variant system"},
      {"", ThemeVariant::System, "set_theme_variant system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appearance);
    EXPECT_EQ(app_shell::theme_variant_for(c.appearance), c.variant);
    store(c.appearance);
    desktop.shell->clear_calls();
    // As the settings store calls it after a change: through the port, from its own thread.
    app::reconcile_appearance(desktop.app);
    EXPECT_EQ(desktop.shell->theme_variant(), c.variant);
    EXPECT_EQ(desktop.shell->calls(), (std::vector<std::string>{c.line}));
  }
}

TEST_F(AppearanceTest, AShellThatCannotFollowIsReportedAndNothingElseChanges) {
  store("dark");
  desktop.shell->fail_calls("set_theme_variant", "no display");
  ::testing::internal::CaptureStderr();
  app::reconcile_appearance(desktop.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app shell: failed to follow the appearance: no display\n");
  EXPECT_EQ(desktop.shell->theme_variant(), ThemeVariant::System);
}

}  // namespace
}  // namespace kestro::testing
