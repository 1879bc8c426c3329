/*
 * Tests that build_updater checks and normalizes the update feed address before passing it to the
 * self-update facility, and that run_check moves the updater through "checking" to a result phase.
 * Each case gets a fresh fake facility or UpdaterRig, so the recorded calls, JSON events and menu
 * refreshes start empty. The fake records each call as a text line. The assertions compare those
 * lines, the events the updater emits and the value returned to the caller.
 */
#include <gtest/gtest.h>

#include "support/updater_rig.hpp"
#include "updater/check.hpp"

namespace kestro::updater {
namespace {

using testing::release;
using testing::UpdaterRig;
using P = UpdaterPhase;

// The path with the three template variables written out literally. In the accepted address that
// reaches the facility, the braces are percent-encoded, as kEncodedPath shows.
const std::string kPath = "/update/v1/stable/{{target}}/{{arch}}/{{current_version}}";
// Passing this already-encoded path as input fails with the missing-variables error, so the
// template check runs on the braces before they are encoded.
const std::string kEncodedPath = "/update/v1/stable/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D";

// Only the endpoint varies between cases. The host string here is the one named by the
// production-host error below.
UpdaterConfig config_with(std::string endpoint) {
  return UpdaterConfig{std::move(endpoint), "updates.kestro.app", "", std::nullopt, {}};
}

TEST(BuildUpdater, TheFeedAddressRulesApplyInOrder) {
  struct Case {
    std::string endpoint;
    // The address given to the component, or the error text.
    std::string outcome;
    // True when build_updater should succeed. In that case outcome is the normalized address
    // expected in the set_endpoints call.
    bool built;
  };
  const std::string rule5 =
      "update endpoint is missing the updater template variables {{target}}, {{arch}} and {{current_version}}";
  const std::string rule6 = "update endpoint must not point at the code-hosting service or contain credentials";
  const std::vector<Case> cases = {
      {"https://updates.kestro.app" + kPath, "https://updates.kestro.app" + kEncodedPath, true},
      {"  \t https://updates.kestro.app" + kPath + "\n", "https://updates.kestro.app" + kEncodedPath, true},
      {"HTTPS://updates.kestro.app" + kPath, "https://updates.kestro.app" + kEncodedPath, true},
      {"https://UPDATES.Kestro.App:443" + kPath, "https://updates.kestro.app" + kEncodedPath, true},
      {"https://updates.kestro.app:8443/x/.." + kPath, "https://updates.kestro.app:8443" + kEncodedPath, true},
      {"not an address", "invalid update endpoint: relative URL without a base", false},
      {"https://:443" + kPath, "invalid update endpoint: empty host", false},
      {"https://updates.kestro.app:99999" + kPath, "invalid update endpoint: invalid port number", false},
      {"https://upd<ates.kestro.app" + kPath, "invalid update endpoint: invalid domain character", false},
      {"https://1.2.3.999" + kPath, "invalid update endpoint: invalid IPv4 address", false},
      {"http://updates.kestro.app" + kPath, "update endpoint must use HTTPS", false},
      {"ftp://updates.kestro.app" + kPath, "update endpoint must use HTTPS", false},
      {"https://updates.kestro.app/updates/v1/{{target}}/{{arch}}/{{current_version}}",
       "update endpoint must use the public /update path", false},
      {"https://updates.kestro.app/update", "update endpoint must use the public /update path", false},
      {"https://updates.kestro.app/update/v1/stable/{{target}}/{{current_version}}", rule5, false},
      {"https://updates.kestro.app" + kEncodedPath, rule5, false},
      {"https://other.example" + kPath + "?token=1", rule6, false},
      {"https://github.com" + kPath, rule6, false},
      {"https://other.example" + kPath, "prod update endpoint must use updates.kestro.app", false},
      {"https://updates.kestro.app.example" + kPath, "prod update endpoint must use updates.kestro.app", false},
  };
  // Each case gets its own facility so that call counts do not carry over between cases.
  for (const auto& c : cases) {
    auto facility = std::make_shared<platform::FakeSelfUpdate>();
    auto built = build_updater(config_with(c.endpoint), facility.get());
    if (!c.built) {
      ASSERT_FALSE(built) << c.endpoint;
      EXPECT_EQ(built.error(), c.outcome) << c.endpoint;
      // A rejected address never reaches the facility, so even "builder" is never called.
      EXPECT_EQ(facility->count("builder"), 0) << c.endpoint;
      continue;
    }
    ASSERT_TRUE(built) << c.endpoint << ": " << built.error();
    EXPECT_NE(*built, nullptr);
    // A successful build makes exactly these three calls in this order, with the normalized
    // address passed to set_endpoints.
    EXPECT_EQ(facility->calls(), (std::vector<std::string>{"builder", "set_endpoints " + c.outcome, "build"}));
  }
}

// Blank addresses, including an ideographic space plus tab, trim to nothing. They succeed with a
// null updater rather than an error. Failures reported by the facility's builder or build step
// come back with the prefix "build updater: ".
TEST(BuildUpdater, ABlankAddressMeansNoFeedAndTheComponentsOwnFailuresAreWrapped) {
  // One facility is shared by the three blank cases, so an empty log afterwards shows that none of
  // them touched it.
  auto facility = std::make_shared<platform::FakeSelfUpdate>();
  for (std::string blank : {"", "   ", "\u3000\t"}) {
    auto built = build_updater(config_with(blank), facility.get());
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, nullptr);
  }
  EXPECT_TRUE(facility->calls().empty());

  facility->set_build_error("invalid updater public key: the key is not valid base64");
  auto built = build_updater(config_with("https://updates.kestro.app" + kPath), facility.get());
  EXPECT_EQ(built.error(), "build updater: invalid updater public key: the key is not valid base64");
  facility->set_builder_error("load libkestro_updater.so: missing");
  built = build_updater(config_with("https://updates.kestro.app" + kPath), facility.get());
  EXPECT_EQ(built.error(), "build updater: load libkestro_updater.so: missing");
}

// Every case starts from an Error phase, which shows that a check may begin there and replaces the
// old failure. A blank endpoint ends in "not-configured" even though the fake would offer a
// release. An HTTP endpoint fails only at check time, with the "update check failed: " prefix that
// feed errors also get.
TEST(RunCheck, EachFeedAnswerEndsInItsPhase) {
  struct Case {
    std::string endpoint;
    Result<std::optional<platform::UpdateRelease>> answer;
    std::string outcome;  // the status, or the error text
    bool ok;
  };
  const std::string product = "https://updates.kestro.app" + kPath;
  const std::vector<Case> cases = {
      {product, std::optional<platform::UpdateRelease>(), "up-to-date", true},
      {product, std::optional<platform::UpdateRelease>(release("0.2.0", "New")), "available", true},
      {product, fail("the update feed answered with status 500"),
       "update check failed: the update feed answered with status 500", false},
      {"", std::optional<platform::UpdateRelease>(release("0.2.0")), "not-configured", true},
      {"http://updates.kestro.app" + kPath, std::optional<platform::UpdateRelease>(),
       "update check failed: update endpoint must use HTTPS", false},
  };
  for (const auto& c : cases) {
    testing::UpdaterRigOptions options;
    options.config = config_with(c.endpoint);
    UpdaterRig rig(options);
    rig.set_phase(P{P::Error{"an earlier failure"}});
    rig.fake().set_check(c.answer);
    auto checked = run_check(rig.app());
    const UpdateCheck state = current_state(rig.app());
    auto events = rig.updater_events();
    // Exactly two announcements per check: "checking" and then the final phase. The menu is
    // refreshed once for each.
    ASSERT_EQ(events.size(), 2u) << c.outcome;
    // "currentVersion" comes from the rig's running version, and the offered version and notes are
    // not known yet.
    EXPECT_EQ(events[0], R"({"status":"checking","currentVersion":"0.1.96","availableVersion":null,"notes":null})");
    // The last event must serialize exactly what current_state reads afterwards, so what listeners
    // see matches the stored phase.
    EXPECT_EQ(events[1], to_compact_form(to_ordered_json(state)).value());
    EXPECT_EQ(rig.menu_refreshes(), 2);
    if (!c.ok) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.outcome);
      EXPECT_EQ(state.status, "error");
      // On failure, the returned error text is also kept as the state's notes.
      EXPECT_EQ(state.notes, c.outcome);
      continue;
    }
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->status, c.outcome);
    EXPECT_EQ(*checked, state);
  }
}

// The notes of the offered release are kept in the "available" state. The found version is also
// written to standard error as one line.
TEST(RunCheck, AnOfferedUpdateIsKeptWithItsNotesAndAnnouncedOnStandardError) {
  UpdaterRig rig;
  rig.fake().set_check(std::optional<platform::UpdateRelease>(release("0.2.0", "Faster start.")));
  ::testing::internal::CaptureStderr();
  auto checked = run_check(rig.app());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "update available: 0.2.0\n");
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (UpdateCheck{"available", "0.1.96", "0.2.0", "Faster start."}));
}

// In any phase other than a resting one, run_check returns the current snapshot unchanged. It does
// not call the feed and produces no port traffic, so no events and no menu refreshes.
TEST(RunCheck, WhileBusyOrHoldingAnUpdateItAnswersTheStateWithoutAsking) {
  const std::vector<P> phases = {
      P{P::Checking{}},
      P{P::Available{release("0.2.0")}},
      P{P::Downloading{"0.2.0"}},
      P{P::Ready{StagedUpdate{release("0.2.0"), testing::archive_of("\x01")}}},
      P{P::RestartPending{"0.2.0"}},
      P{P::Installing{"0.2.0"}},
  };
  for (const auto& phase : phases) {
    UpdaterRig rig;
    rig.set_phase(phase);
    const UpdateCheck before = current_state(rig.app());
    auto checked = run_check(rig.app());
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, before);
    EXPECT_TRUE(rig.fake().calls().empty()) << before.status;
    EXPECT_TRUE(rig.ports().log().empty()) << before.status;
  }
}

TEST(RunCheck, OfTwoChecksStartedTogetherOnlyOneAsks) {
  UpdaterRig rig;
  // A second check starts while the first has announced "checking" and not yet asked the feed.
  rig.ports().set_on_call([&](const std::string& line) {
    // The hook runs on every port call. This condition picks the first menu refresh while the
    // status is "checking", which is after the announcement and before the feed is asked.
    if (line == "refresh_menu" && rig.status() == "checking" && rig.menu_refreshes() == 1) {
      auto second = run_check(rig.app());
      // The second check sees the Checking phase and returns it without starting its own request.
      EXPECT_EQ(second->status, "checking");
    }
  });
  auto first = run_check(rig.app());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "up-to-date");
  // Only one feed request and two events in total, so the refused second check announced nothing.
  EXPECT_EQ(rig.fake().count("check"), 1);
  EXPECT_EQ(rig.updater_events().size(), 2u);
}

}  // namespace
}  // namespace kestro::updater
