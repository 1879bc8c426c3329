/*
 * Tests the updater phase model. phase_snapshot maps each UpdaterPhase to a four-field status
 * whose compact JSON always orders status, currentVersion, availableVersion and notes.
 * try_begin_check moves only resting phases into Checking and announces nothing. replace_phase
 * swaps the phase, returns the new snapshot and announces it after releasing the phase lock.
 */
#include <gtest/gtest.h>

#include "support/updater_rig.hpp"
#include "updater/phase.hpp"

namespace kestro::updater {
namespace {

using testing::release;
using testing::UpdaterRig;
using P = UpdaterPhase;

// The notes are optional, so both a "Faster." note and a null note can be exercised.
P ready(std::string version, std::optional<std::string> notes) {
  return P{P::Ready{StagedUpdate{release(std::move(version), std::move(notes)), testing::archive_of("\x01\x02\x03")}}};
}

// RestartPending reports "ready" with null notes. Downloading and Installing carry the version
// without notes. An Error's text becomes the notes, and phases without a release report a null
// version.
TEST(UpdateCheck, EveryPhaseReportsItsStatusVersionAndNotes) {
  struct Case {
    P phase;
    std::string json;
  };
  const std::vector<Case> cases = {
      {P{P::Idle{}}, R"({"status":"idle","currentVersion":"0.1.96","availableVersion":null,"notes":null})"},
      {P{P::Checking{}}, R"({"status":"checking","currentVersion":"0.1.96","availableVersion":null,"notes":null})"},
      {P{P::Available{release("1.2.3", "Faster.")}},
       R"({"status":"available","currentVersion":"0.1.96","availableVersion":"1.2.3","notes":"Faster."})"},
      {P{P::Available{release("1.2.3")}},
       R"({"status":"available","currentVersion":"0.1.96","availableVersion":"1.2.3","notes":null})"},
      {P{P::Downloading{"1.2.3"}},
       R"({"status":"downloading","currentVersion":"0.1.96","availableVersion":"1.2.3","notes":null})"},
      {ready("1.2.3", "Faster."),
       R"({"status":"ready","currentVersion":"0.1.96","availableVersion":"1.2.3","notes":"Faster."})"},
      {P{P::RestartPending{"1.2.3"}},
       R"({"status":"ready","currentVersion":"0.1.96","availableVersion":"1.2.3","notes":null})"},
      {P{P::Installing{"1.2.3"}},
       R"({"status":"installing","currentVersion":"0.1.96","availableVersion":"1.2.3","notes":null})"},
      {P{P::UpToDate{}}, R"({"status":"up-to-date","currentVersion":"0.1.96","availableVersion":null,"notes":null})"},
      {P{P::NotConfigured{}},
       R"({"status":"not-configured","currentVersion":"0.1.96","availableVersion":null,"notes":null})"},
      {P{P::Error{"update check failed: boom"}},
       R"({"status":"error","currentVersion":"0.1.96","availableVersion":null,"notes":"update check failed: boom"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_form(to_ordered_json(phase_snapshot(c.phase))).value(), c.json);
  }
}

// The resting phases Idle, UpToDate, NotConfigured and Error start a check and drop their notes,
// including an old error text. All other phases return false and keep their status and notes. No
// events follow either way, so announcing is left to the caller.
TEST(TryBeginCheck, OnlyRestingPhasesStartACheck) {
  struct Case {
    P phase;
    bool begins;
    std::string status_after;
    std::optional<std::string> notes_after;
  };
  const std::vector<Case> cases = {
      {P{P::Idle{}}, true, "checking", std::nullopt},
      {P{P::UpToDate{}}, true, "checking", std::nullopt},
      {P{P::NotConfigured{}}, true, "checking", std::nullopt},
      {P{P::Error{"old failure"}}, true, "checking", std::nullopt},
      {P{P::Checking{}}, false, "checking", std::nullopt},
      {P{P::Available{release("1.0.0", "n")}}, false, "available", "n"},
      {P{P::Downloading{"1.0.0"}}, false, "downloading", std::nullopt},
      {ready("1.0.0", "n"), false, "ready", "n"},
      {P{P::RestartPending{"1.0.0"}}, false, "ready", std::nullopt},
      {P{P::Installing{"1.0.0"}}, false, "installing", std::nullopt},
  };
  for (const auto& c : cases) {
    UpdaterRig rig;
    rig.set_phase(c.phase);
    EXPECT_EQ(try_begin_check(rig.state()), c.begins) << c.status_after;
    const UpdateCheck after = current_state(rig.app());
    EXPECT_EQ(after.status, c.status_after);
    EXPECT_EQ(after.notes, c.notes_after);
    EXPECT_TRUE(rig.updater_events().empty());
  }
}

TEST(ReplacePhase, AnnouncesOnceAfterTheLockIsReleased) {
  UpdaterRig rig;
  // A listener and a menu refresh that read the state at once must not wait for the lock.
  std::vector<std::string> seen;
  rig.ports().set_on_call([&](const std::string& line) {
    // The listener reads the state from inside the menu refresh. This shows the refresh runs once
    // the new phase is stored and the lock is free.
    if (line == "refresh_menu") seen.push_back(current_state(rig.app()).status);
  });
  const UpdateCheck snapshot = replace_phase(rig.app(), P{P::UpToDate{}});
  EXPECT_EQ(snapshot.status, "up-to-date");
  EXPECT_EQ(rig.updater_events(),
            std::vector<std::string>{R"({"status":"up-to-date","currentVersion":"0.1.96","availableVersion":null,"notes":null})"});
  // Exactly one refresh, which saw the new status.
  EXPECT_EQ(seen, std::vector<std::string>{"up-to-date"});
  // Reading never announces.
  rig.clear_log();
  current_state(rig.app());
  EXPECT_TRUE(rig.ports().log().empty());
}

// Reading the state with a poisoned phase lock ends the program with this message.
TEST(UpdaterLocks, APoisonedPhaseLockStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        UpdaterRig rig;
        rig.state().phase_lock().poison_for_test();
        current_state(rig.app());
      },
      "updater state mutex poisoned");
}

}  // namespace
}  // namespace kestro::updater
