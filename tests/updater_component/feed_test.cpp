/*
 * Runs update checks against scripted feed replies and reduces each result to one string: the
 * error text, or the status followed by any available version. The cases cover release JSON
 * parsing, semantic version precedence, public key parsing, redirects, the TLS authority,
 * concurrent checks and event delivery during a whole update. A fresh ComponentRig per case keeps
 * server requests and state separate, and the request counts depend on that.
 */
#include <gtest/gtest.h>

#include <future>

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater_component/component_rig.hpp"

namespace kestro::updater {
namespace {

using testing::base64;
using testing::ComponentRig;
using testing::ComponentRigOptions;
using testing::Reply;

std::string check_outcome(ComponentRig& c) {
  auto checked = run_check(c.app());
  if (!checked) return checked.error();
  // For example "available 0.2.0" when a newer release is offered, or just "up-to-date".
  return checked->status + (checked->available_version ? " " + *checked->available_version : "");
}

TEST(UpdateFeed, ReleaseDescriptionsAndTheirOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;
  };
  const std::string url = "https://127.0.0.1/kestro.tar.gz";
  const std::string failed = "update check failed: ";
  // A 204 with no body means up-to-date, and equal or older versions are too. A platforms object
  // must have a linux-x86_64 entry, and its type is checked even when a top-level url is present.
  // 128 nested arrays are already refused. The size limit is 1 << 20, so an answer of 1048577
  // bytes fails.
  const std::vector<Case> cases = {
      {204, "", "up-to-date"},
      {200, R"({"version":"0.2.0","url":")" + url + R"(","signature":"c2ln"})", "available 0.2.0"},
      {200, R"({"version":"0.2.0","notes":null,"url":")" + url + R"(","signature":"c2ln"})", "available 0.2.0"},
      {200,
       R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"},"linux-x86_64":{"url":")" + url +
           R"(","signature":"c2ln"}}})",
       "available 0.2.0"},
      {200, R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":")" + url + R"(","signature":"c2ln"}}})",
       failed + "the release has no entry for linux-x86_64"},
      {200, R"({"version":"0.2.0","platforms":[],"url":")" + url + R"(","signature":"c2ln"})",
       failed + "the release description's platforms are not an object"},
      {200, R"({"version":"0.1.96","url":")" + url + R"(","signature":"c2ln"})", "up-to-date"},
      {200, R"({"version":"0.1.95","url":")" + url + R"(","signature":"c2ln"})", "up-to-date"},
      {200, R"({"version":"v0.2.0","url":")" + url + R"(","signature":"c2ln"})",
       failed + "the release version \"v0.2.0\" is not a semantic version"},
      {200, R"({"version":"0.2","url":")" + url + R"(","signature":"c2ln"})",
       failed + "the release version \"0.2\" is not a semantic version"},
      {200, R"({"url":")" + url + R"(","signature":"c2ln"})", failed + "the release description has no version text"},
      {200, R"({"version":"0.2.0","signature":"c2ln"})", failed + "the release description has no url text"},
      {200, R"({"version":"0.2.0","url":")" + url + R"("})", failed + "the release description has no signature text"},
      {200, R"({"version":"0.2.0","url":"http://127.0.0.1/k.tar.gz","signature":"c2ln"})",
       failed + "the release url must use HTTPS"},
      {200, R"({"version":"0.2.0","url":"file:///tmp/k.tar.gz","signature":"c2ln"})",
       failed + "the release url must use HTTPS"},
      {200, R"({"version":"0.2.0","notes":5,"url":")" + url + R"(","signature":"c2ln"})",
       failed + "the release notes are not text"},
      {200, "[1,2]", failed + "the release description is not a JSON object"},
      {200, "{", failed + "the release description is not valid JSON"},
      {200, std::string(128, '[') + std::string(128, ']'), failed + "the release description nests deeper than 128 levels"},
      {200, std::string((1 << 20) + 1, ' '), failed + "the feed answer is larger than 1048576 bytes"},
      {404, "not here", failed + "the update feed answered with status 404"},
      {500, "", failed + "the update feed answered with status 500"},
  };
  for (const auto& c : cases) {
    ComponentRig rig;
    rig.feed(c.status, c.body);
    // Only the first 120 characters of the body are logged, which keeps the 1 MiB case readable.
    EXPECT_EQ(check_outcome(rig), c.outcome) << c.body.substr(0, 120);
    // Each case makes exactly one request, to kFeedPath, which is the endpoint with linux, x86_64
    // and 0.1.96 filled in.
    ASSERT_EQ(rig.server().requests().size(), 1u);
    EXPECT_EQ(rig.server().requests()[0].path, testing::kFeedPath);
  }
}

TEST(UpdateFeed, VersionsCompareBySemanticVersionPrecedence) {
  struct Case {
    std::string running;
    std::string offered;
    bool newer;
  };
  // Numeric identifiers compare as numbers (96 < 100, 2 < 11). A pre-release is older than its
  // release. Build metadata is ignored, so "+build.7" counts as the running version. A shorter
  // pre-release list is older when all earlier fields are equal.
  const std::vector<Case> cases = {
      {"0.1.96", "0.1.100", true},
      {"0.1.100", "0.1.96", false},
      {"0.1.96-rc.1", "0.1.96", true},
      {"0.1.96", "0.1.96-rc.1", false},
      {"0.1.96", "0.1.96+build.7", false},
      {"0.1.96+build.1", "0.1.96+build.9", false},
      {"1.0.0-alpha", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
      {"1.0.0-alpha.beta", "1.0.0-beta", true},
      {"1.0.0-beta", "1.0.0-beta.2", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true},
      {"1.0.0-beta.11", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", true},
      {"1.9.9", "2.0.0", true},
      {"2.0.0", "10.0.0", true},
      {"1.0.0", "1.0.0", false},
  };
  for (const auto& c : cases) {
    ComponentRigOptions options;
    options.current_version = c.running;
    ComponentRig rig(options);
    rig.feed(200, testing::release_json(c.offered, "https://127.0.0.1/k.tar.gz", "c2ln"));
    EXPECT_EQ(check_outcome(rig), c.newer ? "available " + c.offered : "up-to-date") << c.running << " -> " << c.offered;
  }
}

TEST(UpdateFeed, PublicKeyValues) {
  const std::string good_line = "RWTCL3prbCnv3PVqlp3pT77yrhzfCOKXh2UdloPx85vlHGId+mCXU1A+";
  // Keeps the good key line but replaces its first two decoded bytes with "EE".
  const std::string ee_line = base64("EE" + testing::unbase64(good_line).substr(2));
  const std::string invalid = "update check failed: build updater: invalid updater public key: ";
  struct Case {
    std::string pubkey;
    std::string outcome;
  };
  // CRLF line ends are accepted. A newline inside the outer base64, a file without the comment
  // line, and a key line that decodes to something other than an Ed25519 key are each refused.
  const std::vector<Case> cases = {
      {base64("untrusted comment: minisign public key DCEF296C6B7A2FC2\n" + good_line + "\n"), "up-to-date"},
      {base64("untrusted comment: minisign public key DCEF296C6B7A2FC2\r\n" + good_line + "\r\n"), "up-to-date"},
      {"not base64!", invalid + "the key is not valid base64"},
      {base64("untrusted comment: x\n" + good_line + "\n").insert(10, "\n"), invalid + "the key is not valid base64"},
      {base64("hello\n"), invalid + "the key is not a Minisign public key file"},
      {base64(good_line + "\n"), invalid + "the key is not a Minisign public key file"},
      {base64("untrusted comment: x\n%%%%\n"), invalid + "the key line is not valid base64"},
      {base64("untrusted comment: x\nAAAA\n"), invalid + "the key line is not an Ed25519 key"},
      {base64("untrusted comment: x\n" + ee_line + "\n"), invalid + "the key line is not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    ComponentRigOptions options;
    options.pubkey = c.pubkey;
    ComponentRig rig(options);
    // The feed answers 204, so any failure comes from building the updater with the key, which the
    // "build updater" prefix in the error shows.
    rig.feed(204, "");
    EXPECT_EQ(check_outcome(rig), c.outcome) << c.pubkey;
  }
}

TEST(UpdateFeed, RedirectsAreFollowedOverHttpsOnlyAndAtMostFive) {
  {
    ComponentRig rig;
    // The last Reply field is the redirect target; the relative "/moved/1" resolves against the
    // same HTTPS origin.
    rig.server().script(testing::kFeedPath, {Reply{Reply::Mode::status, 302, "", {}, {}, false, "/moved/1"}});
    rig.server().script("/moved/1", {Reply::with_status(204)});
    EXPECT_EQ(check_outcome(rig), "up-to-date");
  }
  {
    ComponentRig rig;
    rig.server().script(testing::kFeedPath, {Reply{Reply::Mode::status, 302, "", {}, {}, false, "/loop"}});
    rig.server().script("/loop", {Reply{Reply::Mode::status, 302, "", {}, {}, false, "/loop"}});
    // "/loop" redirects to itself; the client stops after the first request plus five followed
    // redirects, which gives six requests.
    EXPECT_EQ(check_outcome(rig), "update check failed: Maximum (5) redirects followed");
    EXPECT_EQ(rig.server().requests().size(), 6u);
  }
  {
    ComponentRig rig;
    rig.server().script(testing::kFeedPath,
                        {Reply{Reply::Mode::status, 302, "", {}, {}, false, "http://127.0.0.1:1/plain"}});
    const std::string outcome = check_outcome(rig);
    EXPECT_TRUE(outcome.starts_with("update check failed: ")) << outcome;
    EXPECT_NE(outcome.find("http"), std::string::npos) << outcome;
    EXPECT_EQ(rig.server().requests().size(), 1u);
  }
}

TEST(UpdateFeed, ACertificateFromAnotherAuthorityIsRefused) {
  testing::TestCa other;
  testing::HttpsTestServer impostor(other);
  ComponentRig rig;
  auto config = rig.config();
  // A copy of the config points at an impostor server with a certificate from another CA. It still
  // trusts only the rig's CA, so the check fails before the impostor records any request.
  config.endpoint = impostor.origin() + "/update/v1/stable/{{target}}/{{arch}}/{{current_version}}";
  auto facility = platform::linux_self_update(rig.facility_options());
  auto built = build_updater(config, facility.get());
  ASSERT_TRUE(built);
  auto checked = (*built)->check();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(impostor.requests().empty());
}

TEST(UpdateFeed, TwoConcurrentChecksMakeOneRequestAndOneCheckingEvent) {
  ComponentRig rig;
  // The feed reply stalls until release_stalls, which keeps the first check in progress.
  rig.server().script(testing::kFeedPath, {Reply{Reply::Mode::status, 204, "", {}, {}, true, ""}});
  std::promise<void> asked;
  rig.server().on_request([&](const testing::SeenRequest&) { asked.set_value(); });
  auto first = std::async(std::launch::async, [&] { return run_check(rig.app()); });
  asked.get_future().wait();
  // A check made while another is in progress returns "checking" at once, without sending a second
  // request.
  auto second = run_check(rig.app());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, "checking");
  rig.server().release_stalls();
  first.get();
  EXPECT_EQ(rig.server().requests().size(), 1u);
  int checking_events = 0;
  for (const auto& payload : rig.rig().updater_events()) {
    // Counts the event payloads that carry the "checking" status; exactly one is expected.
    checking_events += payload.find(R"("status":"checking")") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(checking_events, 1);
}

// Reads the updater's state from inside every event delivery.
class StateReadingSink final : public app::EventSink {
 public:
  explicit StateReadingSink(app::AppHandle& app) : app_(app) {}
  void deliver(const std::string& event, const std::string&) override {
    if (event == kUpdaterStateChangedEvent) seen.push_back(current_state(app_).status);
  }
  std::vector<std::string> seen;

 private:
  app::AppHandle& app_;
};

TEST(UpdateFeed, AListenerThatReadsTheStateDuringAWholeUpdateDoesNotDeadlock) {
  ComponentRig rig;
  rig.offer_good_update();
  auto sink = std::make_shared<StateReadingSink>(rig.app());
  rig.app().add_event_sink(sink);
  auto& seen = sink->seen;
  ASSERT_TRUE(run_check(rig.app()));
  ASSERT_TRUE(run_download(rig.app()));
  ASSERT_TRUE(install_staged(rig.app()));
  // Every state change of check, download and install is seen in order, with each status read
  // inside its own event.
  EXPECT_EQ(seen, (std::vector<std::string>{"checking", "available", "downloading", "ready", "installing"}));
}

}  // namespace
}  // namespace kestro::updater
