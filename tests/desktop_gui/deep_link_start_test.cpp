// Deep links in the running application: the links of its own start, the links a later start hands
// over, and the desktop's registration of the scheme.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST(DeepLinkStart, LinksOfTheStartAndOfLaterStartsOpenTheirScreensInTheRunningApplication) {
  DesktopSession desktop;
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(R"({"schemaVersion":1,"fixtureRecordWindows":true})");
  ChildProcess& kestro = desktop.start_kestro({"kestro://settings/general"});
  XProbe x(desktop.display());
  ASSERT_TRUE(x.connected());
  const auto tabs = [&] {
    auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
    if (!settings.is_object()) return nlohmann::json::array();
    return settings.value("fixtureSettingsTabs", nlohmann::json::array());
  };
  const auto has_tab = [&](const std::string& tab) {
    const auto all = tabs();
    return std::find(all.begin(), all.end(), tab) != all.end();
  };

  // The link of the start opens the settings window once the set-up is done.
  ASSERT_TRUE(eventually([&] {
    auto settings = x.find_window("Kestro Settings");
    return settings && x.is_viewable(*settings);
  })) << kestro.error_output();
  ASSERT_TRUE(eventually([&] { return has_tab("general"); })) << desktop.settings_text();

  // A second start hands its links to the running application and ends; of one bad and one good link,
  // the bad one is named in one line and the good one is followed.
  auto second = desktop.start_again({"kestro://setup/Model", "kestro://settings/about"});
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(eventually([&] { return has_tab("about"); })) << desktop.settings_text() << kestro.error_output();
  EXPECT_EQ(lines_starting(kestro.error_output(), "deep link: "),
            std::vector<std::string>{"deep link: ignored kestro://setup/Model: unknown screen key"});
  EXPECT_FALSE(kestro.exit_status().has_value());

  // The desktop knows the application as the scheme's handler.
  const auto entry = desktop.data_home() / "applications" / "kestro.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  auto validated = run_program("/usr/bin/desktop-file-validate", {entry.string()}, "", desktop.env());
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
  EXPECT_EQ(validated.out + validated.err, "");
  EXPECT_NE(read_file(entry).find("Exec=\"" + desktop.program() + "\" %u\n"), std::string::npos) << read_file(entry);
  auto handler = run_program("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/kestro"}, "", desktop.env());
  EXPECT_EQ(handler.out, "kestro.desktop\n") << handler.err;
}

}  // namespace
}  // namespace kestro::testing
