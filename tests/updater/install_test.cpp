/*
 * Tests the download and install path. run_download stages a verified archive from an Available
 * phase, and install_staged takes the engine and hands the staged update to the facility.
 * mark_restart_pending lets the engine go again, and the commands combine these steps with
 * checking and restarting. Each test drives an UpdaterRig whose fake facility records calls and
 * whose engine phase can be set. The global INSTALL_IN_FLIGHT flag is checked to be clear after
 * each download attempt, since it outlives any single rig.
 */
#include <gtest/gtest.h>

#include <future>

#include "support/updater_rig.hpp"
#include "updater/commands.hpp"
#include "updater/install.hpp"

namespace kestro::updater {
namespace {

using testing::release;
using testing::UpdaterRig;
using P = UpdaterPhase;

// Helpers for the two phases most tests start from. Both carry the notes "Notes", and ready() also
// stages a small archive.
P available(std::string version = "0.2.0") { return P{P::Available{release(std::move(version), "Notes")}}; }
P ready(std::string version = "0.2.0") {
  return P{P::Ready{StagedUpdate{release(std::move(version), "Notes"), testing::archive_of("\x07\x07\x07")}}};
}

// Engine phases 1 through 5 all count as busy. The download is refused with kDictationInProgress
// before the facility is touched, the offer stays "available", and the in-flight flag is left
// clear.
TEST(RunDownload, RefusesWhileTheEngineIsBusyAndLeavesTheUpdateOffered) {
  for (std::uint8_t engine_phase : {1, 2, 3, 4, 5}) {
    UpdaterRig rig;
    rig.set_phase(available());
    rig.set_engine_phase(engine_phase);
    auto downloaded = run_download(rig.app());
    EXPECT_EQ(downloaded.error(), kDictationInProgress);
    EXPECT_EQ(rig.status(), "available");
    EXPECT_TRUE(rig.fake().calls().empty());
    EXPECT_FALSE(INSTALL_IN_FLIGHT.load());
  }
}

TEST(RunDownload, StagesTheVerifiedArchiveAndAnnouncesEachStep) {
  // Phase 7 reads as an idle engine.
  for (std::uint8_t engine_phase : {0, 7}) {
    UpdaterRig rig;
    rig.set_phase(available());
    rig.set_engine_phase(engine_phase);
    // The fake returns these bytes, and they must be exactly what the Ready phase ends up holding.
    rig.fake().set_download(std::vector<std::uint8_t>{1, 2, 3, 4});
    auto downloaded = run_download(rig.app());
    ASSERT_TRUE(downloaded) << downloaded.error();
    // The notes appear only once the update is ready. The "downloading" event carries the version
    // with null notes.
    EXPECT_EQ(*downloaded, (UpdateCheck{"ready", "0.1.96", "0.2.0", "Notes"}));
    EXPECT_EQ(rig.updater_events(),
              (std::vector<std::string>{
                  R"({"status":"downloading","currentVersion":"0.1.96","availableVersion":"0.2.0","notes":null})",
                  R"({"status":"ready","currentVersion":"0.1.96","availableVersion":"0.2.0","notes":"Notes"})"}));
    EXPECT_EQ(rig.menu_refreshes(), 2);
    // Locked access to the phase, used to inspect the staged archive directly.
    auto phase = rig.state().lock_phase();
    ASSERT_TRUE(phase->is<P::Ready>());
    EXPECT_EQ(testing::bytes_of(std::get<P::Ready>(phase->value).staged.archive), "\x01\x02\x03\x04");
  }
}

// A failed download moves the updater to "error" with no available version, so the offer is gone
// and a second download has nothing to fetch. After that, only a Ready phase is returned as
// success, unchanged. Every other listed phase fails with kNothingToDownload without facility
// calls or events.
TEST(RunDownload, AFailureDiscardsTheOfferAndOnlyAReadyUpdateIsReturnedAsItIs) {
  UpdaterRig rig;
  rig.set_phase(available());
  rig.fake().set_download(fail("the signature does not match the update archive"));
  auto downloaded = run_download(rig.app());
  const std::string text = "update download failed: the signature does not match the update archive";
  EXPECT_EQ(downloaded.error(), text);
  EXPECT_EQ(current_state(rig.app()), (UpdateCheck{"error", "0.1.96", std::nullopt, text}));
  EXPECT_EQ(run_download(rig.app()).error(), kNothingToDownload);

  struct Case {
    P phase;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {ready(), "ready"},
      {P{P::Idle{}}, kNothingToDownload},
      {P{P::UpToDate{}}, kNothingToDownload},
      {P{P::Downloading{"0.2.0"}}, kNothingToDownload},
      {P{P::RestartPending{"0.2.0"}}, kNothingToDownload},
      {P{P::Installing{"0.2.0"}}, kNothingToDownload},
  };
  for (const auto& c : cases) {
    UpdaterRig other;
    other.set_phase(c.phase);
    auto result = run_download(other.app());
    // The status is compared on success and the error text on failure, against the same outcome
    // column.
    EXPECT_EQ(result ? result->status : result.error(), c.outcome);
    EXPECT_TRUE(other.fake().calls().empty());
    EXPECT_TRUE(other.updater_events().empty());
    EXPECT_FALSE(INSTALL_IN_FLIGHT.load());
  }
}

TEST(RunDownload, ASecondDownloadWhileOneRunsIsRefused) {
  UpdaterRig rig;
  rig.set_phase(available());
  // The fake blocks inside download until it is released. The wait ensures the first call is
  // inside the facility before the second starts.
  rig.fake().hold_downloads();
  auto first = std::async(std::launch::async, [&] { return run_download(rig.app()); });
  rig.fake().wait_for_held_download();
  // Making the phase look downloadable again shows that the refusal with kUpdateInProgress comes
  // from the in-flight guard, not from the phase.
  rig.set_phase(available("0.3.0"));
  EXPECT_EQ(run_download(rig.app()).error(), kUpdateInProgress);
  rig.fake().release_downloads();
  auto finished = first.get();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, "ready");
  EXPECT_FALSE(INSTALL_IN_FLIGHT.load());
}

// Only an engine at exactly phase 0 can be taken. Phases 2, 5 and 7 are all refused with
// kDictationInProgress, and the update stays "ready". RestartPending reaches "installing" and
// engine phase 5 with no new install call. A failed install ends in "error" with the engine back
// at 0 after one attempt.
TEST(InstallStaged, ByUpdaterPhaseAndEnginePhase) {
  struct Case {
    P phase;
    std::uint8_t engine_before;
    Status install_answer;
    std::string outcome;  // "" for success, else the error text
    std::string status_after;
    std::uint8_t engine_after;
    int installs;
  };
  const std::vector<Case> cases = {
      {ready(), 0, {}, "", "installing", 5, 1},
      {P{P::RestartPending{"0.2.0"}}, 0, {}, "", "installing", 5, 0},
      {ready(), 2, {}, kDictationInProgress, "ready", 2, 0},
      {ready(), 5, {}, kDictationInProgress, "ready", 5, 0},
      // Read as idle, but only exactly idle may be taken.
      {ready(), 7, {}, kDictationInProgress, "ready", 7, 0},
      {available(), 0, {}, kNothingStaged, "available", 0, 0},
      {P{P::Idle{}}, 0, {}, kNothingStaged, "idle", 0, 0},
      {P{P::Installing{"0.2.0"}}, 0, {}, kNothingStaged, "installing", 0, 0},
      {ready(), 0, fail("disk full"), "update install failed: disk full", "error", 0, 1},
  };
  for (const auto& c : cases) {
    UpdaterRig rig;
    rig.set_phase(c.phase);
    rig.set_engine_phase(c.engine_before);
    rig.fake().set_install(c.install_answer);
    // These are filled from inside the fake's install hook. They show that the engine is already
    // at 5 and the status already "installing" before the facility's install runs.
    std::uint8_t engine_during_install = 0;
    std::string status_during_install;
    rig.fake().on_install([&] {
      engine_during_install = rig.engine_phase();
      status_during_install = rig.status();
    });
    auto installed = install_staged(rig.app());
    EXPECT_EQ(installed ? std::string() : installed.error(), c.outcome);
    EXPECT_EQ(rig.status(), c.status_after) << c.outcome;
    EXPECT_EQ(rig.engine_phase(), c.engine_after) << c.outcome;
    EXPECT_EQ(rig.fake().count("install"), c.installs) << c.outcome;
    if (c.installs > 0) {
      EXPECT_EQ(rig.fake().calls().back(), "install 0.2.0 3");
      EXPECT_EQ(engine_during_install, 5);
      EXPECT_EQ(status_during_install, "installing");
    }
    if (c.status_after == "error") EXPECT_EQ(current_state(rig.app()).notes, c.outcome);
    // The reservation is held exactly when an install took the engine from 0. With engine 5
    // beforehand, engine 5 afterwards holds no reservation, and a failed install releases it.
    EXPECT_EQ(rig.state().lock_reservation()->has_value(), c.engine_after == 5 && c.engine_before == 0);
  }
}

// After install_staged, mark_restart_pending puts the engine back to 0 and reports "ready" with
// null notes, as a RestartPending snapshot does, with one event and one refresh. restart_to_update
// then asks for a restart and takes the engine again without a second install.
TEST(MarkRestartPending, LetsTheEngineGoAndAReadyUpdateRestartsWithoutInstallingAgain) {
  UpdaterRig rig;
  rig.set_phase(ready());
  ASSERT_TRUE(install_staged(rig.app()));
  // Clearing the log limits the event and refresh counts to mark_restart_pending alone.
  rig.clear_log();
  mark_restart_pending(rig.app());
  EXPECT_EQ(rig.engine_phase(), 0);
  EXPECT_EQ(current_state(rig.app()), (UpdateCheck{"ready", "0.1.96", "0.2.0", std::nullopt}));
  EXPECT_EQ(rig.updater_events().size(), 1u);
  EXPECT_EQ(rig.menu_refreshes(), 1);

  ASSERT_TRUE(commands::restart_to_update(rig.app()));
  EXPECT_EQ(rig.fake().count("install"), 1);
  EXPECT_EQ(rig.app().restart_requests(), 1);
  EXPECT_EQ(rig.engine_phase(), 5);
}

// Outside an install, the phase is left as it is, but one event is still emitted.
TEST(MarkRestartPending, OutsideAnInstallItOnlyAnnounces) {
  UpdaterRig rig;
  rig.set_phase(available());
  mark_restart_pending(rig.app());
  EXPECT_EQ(rig.status(), "available");
  EXPECT_EQ(rig.updater_events().size(), 1u);
}

// From UpToDate, download_update first runs a check; with the fake's default answer nothing is
// offered, giving kNothingToDownload. A failed check passes its own error through. An offered
// release is downloaded to "ready". An already staged update is returned as JSON without any
// facility call.
TEST(UpdateCommands, DownloadUpdateChecksFirstUnlessAnUpdateIsOffered) {
  {
    UpdaterRig rig;
    rig.set_phase(P{P::UpToDate{}});
    auto downloaded = commands::download_update(rig.app());
    EXPECT_EQ(downloaded.error(), kNothingToDownload);
    EXPECT_EQ(rig.fake().count("check"), 1);
  }
  {
    UpdaterRig rig;
    rig.fake().set_check(fail("offline"));
    EXPECT_EQ(commands::download_update(rig.app()).error(), "update check failed: offline");
  }
  {
    UpdaterRig rig;
    rig.fake().set_check(std::optional<platform::UpdateRelease>(release("0.2.0")));
    auto downloaded = commands::download_update(rig.app());
    ASSERT_TRUE(downloaded);
    EXPECT_EQ((*downloaded)["status"], "ready");
  }
  {
    UpdaterRig rig;
    rig.set_phase(ready());
    auto downloaded = commands::download_update(rig.app());
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(to_compact_form(*downloaded).value(),
              R"({"status":"ready","currentVersion":"0.1.96","availableVersion":"0.2.0","notes":"Notes"})");
    EXPECT_TRUE(rig.fake().calls().empty());
  }
}

// Each path ends in exactly one restart request with the engine at phase 5. Every failure leaves
// the engine at 0 with no restart. Checks and downloads run only for the steps a phase still
// lacks. Checking, Downloading and Installing are refused with kUpdateInProgress without asking
// the feed, even though the fake would offer a release.
TEST(UpdateCommands, InstallUpdateBringsTheUpdaterToReadyThenInstallsAndRestarts) {
  struct Case {
    P phase;
    std::optional<platform::UpdateRelease> offered;
    std::string outcome;  // "" for success
    int checks;
    int downloads;
  };
  const std::vector<Case> cases = {
      {ready(), std::nullopt, "", 0, 0},
      {P{P::RestartPending{"0.2.0"}}, std::nullopt, "", 0, 0},
      {available(), std::nullopt, "", 0, 1},
      {P{P::Idle{}}, release("0.2.0"), "", 1, 1},
      {P{P::Error{"earlier"}}, release("0.2.0"), "", 1, 1},
      {P{P::Idle{}}, std::nullopt, kNoUpdateAvailable, 1, 0},
      // Another operation has the updater: what it is doing says nothing of an update being available.
      {P{P::Checking{}}, release("0.2.0"), kUpdateInProgress, 0, 0},
      {P{P::Downloading{"0.2.0"}}, release("0.2.0"), kUpdateInProgress, 0, 0},
      {P{P::Installing{"0.2.0"}}, release("0.2.0"), kUpdateInProgress, 0, 0},
  };
  for (const auto& c : cases) {
    UpdaterRig rig;
    rig.set_phase(c.phase);
    rig.fake().set_check(c.offered);
    auto installed = commands::install_update(rig.app());
    EXPECT_EQ(installed ? std::string() : installed.error(), c.outcome);
    EXPECT_EQ(rig.fake().count("check"), c.checks);
    EXPECT_EQ(rig.fake().count("download"), c.downloads);
    EXPECT_EQ(rig.app().restart_requests(), c.outcome.empty() ? 1 : 0);
    EXPECT_EQ(rig.engine_phase(), c.outcome.empty() ? 5 : 0);
  }
}

TEST(UpdateCommands, TheOwnersInstallNeverRestartsAndRestartToUpdateNeedsAStagedUpdate) {
  UpdaterRig rig;
  rig.set_phase(available());
  // From "available", the owner's install downloads and reaches "installing" without requesting a
  // restart.
  ASSERT_TRUE(install_update_from_owner(rig.app()));
  EXPECT_EQ(rig.status(), "installing");
  EXPECT_EQ(rig.app().restart_requests(), 0);

  UpdaterRig empty;
  // With nothing staged, restart_to_update fails before it takes the engine or asks for a restart.
  EXPECT_EQ(commands::restart_to_update(empty.app()).error(), kNothingStaged);
  EXPECT_EQ(empty.engine_phase(), 0);
  EXPECT_EQ(empty.app().restart_requests(), 0);
  EXPECT_EQ(to_compact_form(commands::updater_status(empty.app())).value(),
            R"({"status":"idle","currentVersion":"0.1.96","availableVersion":null,"notes":null})");
}

TEST(UpdaterLocks, APoisonedReservationLockStopsTheRestartPendingFallback) {
  // The threadsafe style re-runs the test binary to execute the death statement, which gtest
  // recommends when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A poisoned reservation lock makes mark_restart_pending abort with this message instead of
  // continuing without the reservation.
  EXPECT_DEATH(
      {
        UpdaterRig rig;
        rig.state().reservation_lock().poison_for_test();
        mark_restart_pending(rig.app());
      },
      "updater reservation mutex poisoned");
}

}  // namespace
}  // namespace kestro::updater
