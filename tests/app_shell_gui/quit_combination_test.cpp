// Ctrl+Q, the combination the menu shows beside Quit, typed into the running application's main and
// settings windows under a window manager: the page gets every other key, and Ctrl+Q ends the application
// the way Quit does.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/host_process.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

struct QuitCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* title;  // the window the keys go to
  const char* label;
  // The settings member the window's page writes once it listens for keys.
  const char* listening;
};

void PrintTo(const QuitCase& given, std::ostream* out) { *out << given.name; }

const QuitCase kCases[] = {
    {"MainWindow", {}, "Kestro", "main", "fixturePageLoads"},
    {"SettingsWindow", {"kestro://settings/general"}, "Kestro Settings", "settings", "fixtureSettingsTabs"},
};

nlohmann::json settings_of(const DesktopSession& desktop) {
  auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
  return settings.is_object() ? settings : nlohmann::json::object();
}

// The application started with `settings`, its window found, listening for keys and holding the keyboard.
class QuitCombination : public ::testing::TestWithParam<QuitCase> {
 protected:
  void start_with_the_window_focused(const std::string& settings) {
    const QuitCase& given = GetParam();
    ASSERT_EQ(desktop.failure(), "");
    desktop.write_settings(settings);
    kestro = &desktop.start_kestro(given.arguments);
    x.emplace(desktop.display());
    ASSERT_TRUE(x->connected());
    ASSERT_TRUE(eventually([&] {
      window = x->find_window(given.title).value_or(0);
      return window && x->is_viewable(window) && settings_of(desktop).contains(given.listening);
    })) << kestro->error_output();
    ASSERT_TRUE(eventually([&] {
      if (x->has_keyboard_focus(window)) return true;
      x->activate(window);
      return false;
    })) << kestro->error_output();
  }

  // The keys the page recorded, each after its window's label, are `keys`.
  void the_page_recorded(const std::vector<std::string>& keys) {
    nlohmann::json typed = nlohmann::json::array();
    for (const auto& key : keys) typed.push_back(std::string(GetParam().label) + " " + key);
    ASSERT_TRUE(eventually([&] { return settings_of(desktop).value("fixtureKeys", nlohmann::json()) == typed; }))
        << desktop.settings_text() << kestro->error_output();
  }

  DesktopSession desktop;
  ChildProcess* kestro = nullptr;
  std::optional<XProbe> x;
  XProbe::WindowId window = 0;
};

TEST_P(QuitCombination, EndsTheApplicationWithStatusZeroAndLeavesOtherKeysToThePage) {
  ASSERT_NO_FATAL_FAILURE(
      start_with_the_window_focused(R"({"schemaVersion":1,"fixtureRecordKeys":true,"fixtureCountLoads":true,"fixtureRecordWindows":true})"));

  // The page has every key but the one combination: a plain q, and Control with another letter.
  x->press_keys({"q"});
  x->press_keys({"Control_L", "a"});
  ASSERT_NO_FATAL_FAILURE(the_page_recorded({"q", "Control+a"}));
  EXPECT_FALSE(kestro->exit_status()) << "a key other than Ctrl+Q ended the application";

  x->press_keys({"Control_L", "q"});
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = kestro->exit_status()).has_value(); })) << kestro->error_output();
  EXPECT_EQ(*status, 0) << kestro->error_output();
}

// A page that takes every key, as a shortcut or key recorder does while it records, has Ctrl+Q too: the
// application goes on, and Ctrl+Q quits again once the page leaves the key.
TEST_P(QuitCombination, APageThatTakesTheKeysGetsCtrlQAndTheApplicationGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start_with_the_window_focused(
      R"({"schemaVersion":1,"fixtureRecordKeys":true,"fixtureTakeKeys":true,"fixtureCountLoads":true,"fixtureRecordWindows":true})"));

  x->press_keys({"Control_L", "q"});
  x->press_keys({"q"});
  ASSERT_NO_FATAL_FAILURE(the_page_recorded({"Control+q", "q"}));
  EXPECT_FALSE(kestro->exit_status()) << "Ctrl+Q ended the application although the page took it";

  const auto left = run_host(R"({"command":"update_settings","args":{"patch":{"fixtureTakeKeys":false}}})", desktop.env());
  ASSERT_TRUE(left.out.starts_with(R"({"ok":true)")) << left.out << left.err;
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] {
    if ((status = kestro->exit_status())) return true;
    x->press_keys({"Control_L", "q"});
    return false;
  })) << kestro->error_output();
  EXPECT_EQ(*status, 0) << kestro->error_output();
}

INSTANTIATE_TEST_SUITE_P(Windows, QuitCombination, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing
