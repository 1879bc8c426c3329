// The running application while its sound server does not answer (stopped in its tracks: its socket still
// accepts, nobody answers): the settings window's list of input devices waits for it off the main thread,
// and every other window is answered meanwhile.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/desktop_session.hpp"

namespace kestro::testing {
namespace {

nlohmann::json settings_of(const DesktopSession& desktop) {
  auto settings = nlohmann::json::parse(desktop.settings_text(), nullptr, false);
  return settings.is_object() ? settings : nlohmann::json::object();
}

TEST(SilentSoundServer, AnotherWindowIsAnsweredWhileTheDeviceListWaitsForIt) {
  DesktopSession desktop;
  ASSERT_EQ(desktop.failure(), "");
  desktop.write_settings(
      R"({"schemaVersion":1,"fixtureCountLoads":true,"fixtureRecordWindows":true,"fixtureListDevices":true,"fixturePings":true})");
  ChildProcess& kestro = desktop.start_kestro();
  ASSERT_TRUE(eventually([&] { return settings_of(desktop).value("fixturePageLoads", 0) == 1; })) << kestro.error_output();

  desktop.audio_server().pause();
  // The settings window's page asks for the devices once it has recorded its tab.
  const HostRun later = desktop.start_again({"kestro://settings/general"});
  ASSERT_EQ(later.status, 0) << later.err;
  ASSERT_TRUE(eventually([&] { return settings_of(desktop).value("fixtureSettingsTabs", nlohmann::json()) == nlohmann::json{"general"}; }))
      << kestro.error_output();

  // A change made elsewhere reaches the main window's page, which asks for the settings and writes its
  // answer: the main thread carries out both while the device list still waits.
  const auto pinged = run_host(R"({"command":"update_settings","args":{"patch":{"fixturePing":1}}})", desktop.env());
  ASSERT_TRUE(pinged.out.starts_with(R"({"ok":true)")) << pinged.out << pinged.err;
  ASSERT_TRUE(eventually([&] { return settings_of(desktop).value("fixturePongs", nlohmann::json()) == nlohmann::json{1}; }))
      << kestro.error_output();
  EXPECT_FALSE(settings_of(desktop).contains("fixtureDeviceAnswers")) << "the device list did not wait for the sound server";

  desktop.audio_server().resume();
  EXPECT_TRUE(eventually([&] { return settings_of(desktop).contains("fixtureDeviceAnswers"); })) << kestro.error_output();
  EXPECT_FALSE(kestro.exit_status()) << kestro.error_output();
}

}  // namespace
}  // namespace kestro::testing
