/*
 * Tests what starts update work: the menu item derived from the phase and the engine, activating
 * that item, the launch check controlled by settings, and the deferred automatic download.
 * Background work runs on the app runtime. The tests wait with eventually or
 * runtime().wait_until_idle() before asserting. Standard error is captured to check the single
 * line that each path writes.
 */
#include <gtest/gtest.h>

#include "settings/transaction.hpp"
#include "support/updater_rig.hpp"
#include "updater/install.hpp"
#include "updater/triggers.hpp"

namespace kestro::updater {
namespace {

using testing::eventually;
using testing::release;
using testing::UpdaterRig;
using testing::UpdaterRigOptions;
using P = UpdaterPhase;

// The single-character ellipsis appended to the labels of pending actions.
constexpr const char* kEllipsis = "\u2026";

// Builds rig options from the three general settings that gate background checks and downloads.
UpdaterRigOptions with_settings(bool auto_check, bool onboarding, bool auto_download) {
  UpdaterRigOptions options;
  options.settings.general.auto_check_updates = auto_check;
  options.settings.general.onboarding_completed = onboarding;
  options.settings.general.auto_download_updates = auto_download;
  return options;
}

// A busy engine (phase 2) disables only the Restart and Download items; the Check items stay
// enabled. Checking, Installing and Downloading are always disabled with no action. RestartPending
// shows the same item as Ready. Idle, NotConfigured and Error share the plain "Check for Updates…"
// item.
TEST(MenuItem, ByStatusAndEngine) {
  struct Case {
    P phase;
    bool engine_busy;
    UpdateMenuItem item;
  };
  const std::string check = std::string("Check for Updates") + kEllipsis;
  const std::vector<Case> cases = {
      {P{P::Ready{StagedUpdate{release("1.2.3"), testing::archive_of("\x01")}}}, false, {"Restart to Update", true, UpdateMenuAction::InstallAndRestart}},
      {P{P::Ready{StagedUpdate{release("1.2.3"), testing::archive_of("\x01")}}}, true, {"Restart to Update", false, UpdateMenuAction::InstallAndRestart}},
      {P{P::RestartPending{"1.2.3"}}, false, {"Restart to Update", true, UpdateMenuAction::InstallAndRestart}},
      {P{P::Checking{}}, false, {std::string("Checking for Updates") + kEllipsis, false, UpdateMenuAction::None}},
      {P{P::Available{release("1.2.3")}}, false, {std::string("Download Update 1.2.3") + kEllipsis, true, UpdateMenuAction::Download}},
      {P{P::Available{release("1.2.3")}}, true, {std::string("Download Update 1.2.3") + kEllipsis, false, UpdateMenuAction::Download}},
      {P{P::Installing{"1.2.3"}}, false, {std::string("Installing Update") + kEllipsis, false, UpdateMenuAction::None}},
      {P{P::UpToDate{}}, true, {"Kestro is Up to Date", true, UpdateMenuAction::Check}},
      {P{P::Downloading{"1.2.3"}}, false, {std::string("Downloading Update") + kEllipsis, false, UpdateMenuAction::None}},
      {P{P::Idle{}}, true, {check, true, UpdateMenuAction::Check}},
      {P{P::NotConfigured{}}, false, {check, true, UpdateMenuAction::Check}},
      {P{P::Error{"boom"}}, false, {check, true, UpdateMenuAction::Check}},
  };
  for (const auto& c : cases) {
    UpdaterRig rig;
    rig.set_phase(c.phase);
    rig.set_engine_phase(c.engine_busy ? 2 : 0);
    EXPECT_EQ(menu_item(rig.app()), c.item) << c.item.text;
  }
}

// Activation returns before the work is done, so each case polls until the expected status or
// restart appears.
TEST(ActivateMenuItem, EachActionRunsInTheBackground) {
  {
    // A check with automatic download on downloads what it found.
    UpdaterRig rig(with_settings(true, true, true));
    rig.fake().set_check(std::optional<platform::UpdateRelease>(release("0.2.0")));
    activate_menu_item(rig.app());
    // With automatic download on, a check that finds a release continues into a download.
    EXPECT_TRUE(eventually([&] { return rig.status() == "ready"; }));
    EXPECT_EQ(rig.fake().count("download"), 1);
  }
  {
    UpdaterRig rig;
    rig.set_phase(P{P::Available{release("0.2.0")}});
    activate_menu_item(rig.app());
    EXPECT_TRUE(eventually([&] { return rig.status() == "ready"; }));
  }
  {
    UpdaterRig rig;
    rig.set_phase(P{P::Ready{StagedUpdate{release("0.2.0"), testing::archive_of("\x01")}}});
    activate_menu_item(rig.app());
    EXPECT_TRUE(eventually([&] { return rig.app().restart_requests() == 1; }));
    EXPECT_EQ(rig.status(), "installing");
  }
  {
    UpdaterRig rig;
    rig.set_phase(P{P::Downloading{"0.2.0"}});
    // Downloading maps to no action, so activation calls nothing.
    activate_menu_item(rig.app());
    EXPECT_TRUE(rig.fake().calls().empty());
  }
}

// The check finds a release, and the automatic download is refused because the engine is at phase
// 2. The refusal is written as a single "menu update action failed" line, and the status stays
// "available".
TEST(ActivateMenuItem, ARefusedDownloadDuringADictationEndsInOneLine) {
  UpdaterRig rig(with_settings(true, true, true));
  rig.set_engine_phase(2);
  rig.fake().set_check(std::optional<platform::UpdateRelease>(release("0.2.0")));
  ::testing::internal::CaptureStderr();
  activate_menu_item(rig.app());
  ASSERT_TRUE(eventually([&] { return rig.status() == "available"; }));
  // The failure line is written after the status already reads "available", so the test waits for
  // the runtime to go idle before reading standard error.
  rig.app().runtime().wait_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "update available: 0.2.0\nmenu update action failed: Dictation in progress \u2014 stop dictation "
            "before updating\n");
  EXPECT_EQ(rig.fake().count("download"), 0);
}

// The launch check needs both auto_check and onboarding_completed. A download also needs
// auto_download and an idle engine. Nothing is printed when nothing is offered, and a failed check
// is reported as ignored. The starting line comes first in every case, even when no check runs.
TEST(SpawnLaunchCheck, ChecksOnlyWhenTheSettingsAllowAndDownloadsOnlyWhenIdle) {
  struct Case {
    bool auto_check;
    bool onboarding;
    bool auto_download;
    bool dictating;
    Result<std::optional<platform::UpdateRelease>> answer;
    int checks;
    int downloads;
    std::string lines;  // after the starting line
  };
  const auto offered = std::optional<platform::UpdateRelease>(release("0.2.0"));
  const std::vector<Case> cases = {
      {true, false, true, false, offered, 0, 0, ""},
      {false, true, true, false, offered, 0, 0, ""},
      {true, true, false, false, offered, 1, 0, "update available: 0.2.0\n"},
      {true, true, true, false, offered, 1, 1, "update available: 0.2.0\n"},
      {true, true, true, true, offered, 1, 0, "update available: 0.2.0\n"},
      {true, true, true, false, std::optional<platform::UpdateRelease>(), 1, 0, ""},
      {true, true, true, false, fail("offline"), 1, 0,
       "launch update check failed (ignored): update check failed: offline\n"},
  };
  for (const auto& c : cases) {
    UpdaterRig rig(with_settings(c.auto_check, c.onboarding, c.auto_download));
    rig.set_engine_phase(c.dictating ? 2 : 0);
    rig.fake().set_check(c.answer);
    ::testing::internal::CaptureStderr();
    spawn_launch_check(rig.app());
    rig.app().runtime().wait_until_idle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kestro 0.1.96 starting\n" + c.lines);
    EXPECT_EQ(rig.fake().count("check"), c.checks) << c.lines;
    EXPECT_EQ(rig.fake().count("download"), c.downloads) << c.lines;
  }
}

// A failed launch download is also reported as ignored, wrapping the download error text.
TEST(SpawnLaunchCheck, AFailedLaunchDownloadIsReported) {
  UpdaterRig rig(with_settings(true, true, true));
  rig.fake().set_check(std::optional<platform::UpdateRelease>(release("0.2.0")));
  rig.fake().set_download(fail("the update archive request answered with status 404"));
  ::testing::internal::CaptureStderr();
  spawn_launch_check(rig.app());
  rig.app().runtime().wait_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kestro 0.1.96 starting\nupdate available: 0.2.0\nlaunch update download failed (ignored): update "
            "download failed: the update archive request answered with status 404\n");
}

// The deferred path never checks. It downloads only from Available with automatic download on and
// the engine at phase 0; phase 3 counts as busy here.
TEST(DeferredAutoDownload, CompletesAFoundUpdateOnlyWhenAllowedAndIdle) {
  struct Case {
    bool auto_download;
    bool dictating;
    P phase;
    int downloads;
  };
  const std::vector<Case> cases = {
      {true, false, P{P::Available{release("0.2.0")}}, 1},
      {false, false, P{P::Available{release("0.2.0")}}, 0},
      {true, true, P{P::Available{release("0.2.0")}}, 0},
      {true, false, P{P::UpToDate{}}, 0},
      {true, false, P{P::Idle{}}, 0},
  };
  for (const auto& c : cases) {
    UpdaterRig rig(with_settings(false, false, c.auto_download));
    rig.set_engine_phase(c.dictating ? 3 : 0);
    rig.set_phase(c.phase);
    updater::spawn_deferred_auto_download(rig.app());
    rig.app().runtime().wait_until_idle();
    EXPECT_EQ(rig.fake().count("download"), c.downloads);
    EXPECT_EQ(rig.fake().count("check"), 0);
  }
  // A failed deferred download writes one line with its own prefix ahead of the download error.
  UpdaterRig rig(with_settings(false, false, true));
  rig.set_phase(P{P::Available{release("0.2.0")}});
  rig.fake().set_download(fail("timed out"));
  ::testing::internal::CaptureStderr();
  updater::spawn_deferred_auto_download(rig.app());
  rig.app().runtime().wait_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "deferred update download failed: update download failed: timed out\n");
}

// The rig starts with the setting on and an Available phase. Turning the setting off starts
// nothing, and turning it back on starts exactly one download, which ends in "ready".
TEST(DeferredAutoDownload, SwitchingAutomaticDownloadOnStartsItOnce) {
  UpdaterRig rig(with_settings(false, false, true));
  rig.set_phase(P{P::Available{release("0.2.0")}});
  auto state = rig.app().try_state<settings::SettingsState>();
  auto patch = [&](bool on) {
    auto changed = settings::apply_settings_patch(rig.app(), *state, Json{{"general", {{"autoDownloadUpdates", on}}}},
                                                  "settings");
    ASSERT_TRUE(changed) << changed.error();
  };
  patch(false);
  patch(true);
  rig.app().runtime().wait_until_idle();
  EXPECT_EQ(rig.fake().count("download"), 1);
  EXPECT_EQ(rig.status(), "ready");
}

}  // namespace
}  // namespace kestro::updater
