// Ctrl+Q, the combination the menu shows beside Quit, typed into the running application's main and
// settings windows under a window manager: the page gets every other key, and Ctrl+Q ends the application
// the way Quit does.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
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

class QuitCombination : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitCombination, EndsTheApplicationWithStatusZeroAndLeavesOtherKeysToThePage) {
  const QuitCase& given = GetParam();
  DesktopSession desktop;
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(R"({"schemaVersion":1,"fixtureRecordKeys":true,"fixtureCountLoads":true,"fixtureRecordWindows":true})");
  ChildProcess& kestro = desktop.start_kestro(given.arguments);
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  XProbe::WindowId window = 0;
  ASSERT_TRUE(eventually([&] {
    window = x.find_window(given.title).value_or(0);
    return window && x.is_viewable(window) && settings_of(desktop).contains(given.listening);
  })) << kestro.error_output();
  ASSERT_TRUE(eventually([&] {
    if (x.active_window() == window) return true;
    x.activate(window);
    return false;
  })) << kestro.error_output();

  // The page has every key but the one combination: a plain q, and Control with another letter.
  x.press_keys({"q"});
  x.press_keys({"Control_L", "a"});
  const std::string label = given.label;
  const nlohmann::json typed = {label + " q", label + " Control+a"};
  ASSERT_TRUE(eventually([&] { return settings_of(desktop).value("fixtureKeys", nlohmann::json()) == typed; }))
      << desktop.settings_text() << kestro.error_output();
  EXPECT_FALSE(kestro.exit_status()) << "a key other than Ctrl+Q ended the application";

  x.press_keys({"Control_L", "q"});
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = kestro.exit_status()).has_value(); })) << kestro.error_output();
  EXPECT_EQ(*status, 0) << kestro.error_output();
}

INSTANTIATE_TEST_SUITE_P(Windows, QuitCombination, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing
