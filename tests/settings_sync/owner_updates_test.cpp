// The forwarded update commands against a running test owner whose updater has a fake component: the
// real headless host forwards them, and a raw client that leaves before the answer stands for a host
// that went away.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>

#include "engine/state.hpp"
#include "platform/fake_update_component.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/server.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_owner.hpp"
#include "support/updater_rig.hpp"
#include "updater/phase.hpp"

namespace kestro::settings_sync {
namespace {

using testing::eventually;
using testing::TempDir;
using testing::TestOwner;

class OwnerUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<platform::FakeSelfUpdate>();
    fake_->set_check(std::optional<platform::UpdateRelease>(testing::release("0.2.0", "Faster start.")));
    testing::TestOwnerUpdater updater;
    updater.config = updater::UpdaterConfig{testing::kProductFeed, "updates.kestro.app", "", std::nullopt, {}};
    updater.facility = fake_;
    auto started = TestOwner::start(dir_.path(), std::move(updater));
    ASSERT_TRUE(started) << started.error();
    owner_ = std::move(*started);
  }
  std::map<std::string, std::string> host_env() const {
    return {{"HOME", dir_.path().string()}, {"KESTRO_CONFIG_DIR", dir_.path().string()}};
  }
  std::uint8_t engine_phase() { return owner_->app().try_state<engine::EngineState>()->phase()->load(); }
  updater::UpdateCheck state() { return updater::current_state(owner_->app()); }

  TempDir dir_;
  std::shared_ptr<platform::FakeSelfUpdate> fake_;
  std::unique_ptr<TestOwner> owner_;
};

TEST_F(OwnerUpdates, AForwardedCheckAnswersTheReportWithItsKeysInByteOrder) {
  auto checked = testing::run_host(R"({"command":"check_for_updates"})", host_env());
  // The reply's keys come in byte order, and the current version is the owner's own, since only
  // the offered release is set on the fake.
  EXPECT_EQ(checked.out,
            R"({"ok":true,"result":{"availableVersion":"0.2.0","currentVersion":"0.1.96","notes":"Faster start.","status":"available"}})"
            "\n");
  EXPECT_EQ(checked.status, 0);
}

TEST_F(OwnerUpdates, ADeliveredInstallAnswerIsFollowedByTheRestart) {
  auto installed = testing::run_host(R"({"command":"install_update"})", host_env());
  EXPECT_EQ(installed.out, "{\"ok\":true,\"result\":null}\n");
  // The restart comes after the answer has reached the host, so it is polled for rather than
  // checked at once.
  EXPECT_TRUE(eventually([&] { return owner_->app().restart_requests() == 1; }));
  EXPECT_EQ(engine_phase(), 5);
  EXPECT_EQ(state().status, "installing");
  EXPECT_EQ(fake_->count("install 0.2.0"), 1);
}

TEST_F(OwnerUpdates, AnInstallWhoseAnswerCannotBeDeliveredWaitsForARestartWithDictationFree) {
  std::atomic<bool> client_gone{false};
  // The install blocks until the client has gone, so the owner tries to answer only after the
  // connection is closed.
  fake_->on_install([&] { eventually([&] { return client_gone.load(); }); });
  {
    auto connection = connect_unix(dir_ / kOwnerSocketFileName);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(send_all(connection->get(), R"({"command":"install_update"})"));
    ::shutdown(connection->get(), SHUT_WR);
  }
  // Set only after the connection object has left its block, which lets the held-back install go
  // on.
  client_gone = true;
  ASSERT_TRUE(eventually([&] { return state().status == "ready"; }));
  EXPECT_EQ(state(), (updater::UpdateCheck{"ready", "0.1.96", "0.2.0", std::nullopt}));
  // With the answer undelivered, the owner drops back to phase 0 and asks for no restart, the
  // opposite of the delivered case.
  EXPECT_TRUE(eventually([&] { return engine_phase() == 0; }));
  EXPECT_EQ(owner_->app().restart_requests(), 0);
  // The phase changes first and is announced after, from the installing thread.
  const std::string announced =
      R"({"status":"ready","currentVersion":"0.1.96","availableVersion":"0.2.0","notes":null})";
  // Unlike the reply in the first test, this payload keeps its keys in declaration order and
  // carries no notes.
  EXPECT_TRUE(eventually([&] {
    const auto events = owner_->events().events_named(updater::kUpdaterStateChangedEvent);
    return !events.empty() && events.back().payload == announced;
  }));
}

TEST_F(OwnerUpdates, AForwardedInstallWithNothingOfferedFailsWithoutARestart) {
  // An empty optional makes the check offer nothing, so the install finds no release and the host
  // exits with status 1.
  fake_->set_check(std::optional<platform::UpdateRelease>());
  auto installed = testing::run_host(R"({"command":"install_update"})", host_env());
  EXPECT_EQ(installed.out, "{\"error\":\"No update available\",\"ok\":false}\n");
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(owner_->app().restart_requests(), 0);
  EXPECT_EQ(engine_phase(), 0);
}

}  // namespace
}  // namespace kestro::settings_sync
