// The real desktop application under the test display: the launch probe, the single-instance guard, the
// restart, the set-up step's stops and reports, and the fixture front end's view of the bridge.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "settings_sync/owner_lock.hpp"
#include "support/child_process.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/require_display.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartLimit = 60s;
const std::string kReady = "kestro-gui-launch-probe=ready";

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override { env = desktop_env(dir.path()); }

  std::filesystem::path config() const { return dir / "config"; }

  void write_settings(const json& settings) {
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.json") << settings.dump();
  }

  std::optional<json> settings_file() const {
    std::ifstream in(config() / "settings.json");
    if (!in) return std::nullopt;
    auto value = json::parse(in, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  // The headless host, whose shared-state commands a running desktop application answers.
  HostRun headless(const std::string& request) {
    auto host_env = env;
    host_env["KESTRO_APP_DATA_DIR"] = (dir / "host-data").string();
    return run_host(request, host_env);
  }

  // True once the desktop application serves the owner socket (before that, the host would answer from
  // the file itself).
  bool owner_answers() {
    if (socket_identity() == 0) return false;
    auto run = headless(R"({"command":"get_settings"})");
    return run.status == 0 && run.out.starts_with(R"({"ok":true)");
  }

  // Changes with every bind of the socket (the file system may hand out the same inode again).
  std::int64_t socket_identity() const {
    struct stat info {};
    if (::stat((config() / settings_sync::kOwnerSocketFileName).c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  }

  TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(Desktop, TheProbePrintsItsLineAndExitsWithStatusZero) {
  REQUIRE_DISPLAY();
  DesktopProcess probe({"--kestro-gui-launch-probe"}, env);
  ASSERT_TRUE(probe.wait_for_line(kReady, kStartLimit)) << probe.error_text();
  EXPECT_EQ(probe.wait_exit(kStartLimit), 0) << probe.error_text();
  EXPECT_EQ(probe.lines(), std::vector<std::string>{kReady});
}

TEST_F(Desktop, TheProbeWaitsWhileTheOwnerLockIsHeldThenCompletes) {
  REQUIRE_DISPLAY();
  auto acquired = settings_sync::SettingsOwnerLock::acquire(config());
  ASSERT_TRUE(acquired) << acquired.error();
  std::optional<settings_sync::SettingsOwnerLock> lock(std::move(*acquired));
  DesktopProcess probe({"--kestro-gui-launch-probe"}, env);
  // Held by us: the set-up step cannot get past the lock.
  EXPECT_FALSE(probe.wait_for_line(kReady, 1500ms));
  EXPECT_FALSE(probe.wait_exit(0ms));
  lock.reset();
  ASSERT_TRUE(probe.wait_for_line(kReady, kStartLimit)) << probe.error_text();
  EXPECT_EQ(probe.wait_exit(kStartLimit), 0) << probe.error_text();
}

// Whether the process `pid` waits for a file lock (the system lists the waiter after "->").
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string holder = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(holder) != std::string::npos) return true;
  }
  return false;
}

TEST_F(Desktop, AStartWaitingForTheOwnerLockEndsOnTermAndInt) {
  REQUIRE_DISPLAY();
  auto acquired = settings_sync::SettingsOwnerLock::acquire(config());
  ASSERT_TRUE(acquired) << acquired.error();
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    DesktopProcess probe({"--kestro-gui-launch-probe"}, env);
    ASSERT_TRUE(eventually([&] { return waits_for_a_lock(probe.pid()); }, kStartLimit)) << probe.error_text();
    ::kill(probe.pid(), signal);
    EXPECT_TRUE(probe.wait_exit(kStartLimit).has_value()) << "still waiting after the signal";
    EXPECT_TRUE(probe.lines().empty());
  }
}

// Held by a process that serves no settings socket (here: this test), the settings stop an ordinary start
// with one line that names the holder and what to do.
TEST_F(Desktop, AnOrdinaryStartWhoseSettingsAProcessHoldsWithoutAnsweringEndsWithOneLine) {
  REQUIRE_DISPLAY();
  auto acquired = settings_sync::SettingsOwnerLock::acquire(config());
  ASSERT_TRUE(acquired) << acquired.error();
  DesktopProcess start({"kestro://settings/about"}, env);
  const auto status = start.wait_exit(kStartLimit);
  ASSERT_TRUE(status.has_value()) << "the start waits without end";
  EXPECT_EQ(*status, 1);
  const std::string err = start.error_text();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("process " + std::to_string(::getpid()) + " "), std::string::npos) << err;
  EXPECT_NE(err.find(config().string()), std::string::npos) << err;
  EXPECT_NE(err.find("quit"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(config() / settings_sync::kOwnerSocketFileName));
}

std::string headless_lock_holder_executable() {
  return (std::filesystem::path(kestro_executable()).parent_path() / "tests" / "kestro_headless_lock_holder").string();
}

// A headless command that runs itself (no owner answered it) holds the settings until it is done, however
// long that takes: an ordinary start waits for it, says so in one line, and comes up once the command is
// done; SIGTERM and SIGINT end the wait.
TEST_F(Desktop, AnOrdinaryStartWaitsWhileAHeadlessCommandHoldsTheSettings) {
  REQUIRE_DISPLAY();
  write_settings({{"schemaVersion", 1}});
  for (const int signal : {SIGTERM, SIGINT, 0}) {
    SCOPED_TRACE(signal);
    ChildProcess host({headless_lock_holder_executable(), "--kestro-headless-native-host"}, env);
    ASSERT_EQ(host.read_line(), "held") << host.error_output();
    DesktopProcess start({}, env, {}, fixture_app_executable());
    const std::string waiting = "waiting for process " + std::to_string(host.pid()) + " (";
    ASSERT_TRUE(start.wait_for_output(waiting, kStartLimit)) << start.error_text();
    // A start that gave up would have ended with its line by now.
    EXPECT_FALSE(start.wait_exit(0ms).has_value()) << start.error_text();
    if (signal != 0) {
      ::kill(start.pid(), signal);
      EXPECT_TRUE(start.wait_exit(kStartLimit).has_value()) << "still waiting after the signal";
      EXPECT_EQ(socket_identity(), 0) << start.error_text();
      host.close_input();
      EXPECT_EQ(host.wait(), 0) << host.error_output();
      continue;
    }
    host.close_input();
    EXPECT_EQ(host.wait(), 0) << host.error_output();
    ASSERT_TRUE(eventually([&] { return owner_answers(); }, kStartLimit)) << start.error_text();
    const std::string err = start.error_text();
    EXPECT_EQ(err.find("quit it"), std::string::npos) << err;
    std::size_t said = 0;
    for (auto at = err.find(waiting); at != std::string::npos; at = err.find(waiting, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << err;
  }
}

TEST_F(Desktop, ASecondStartHandsOverAndEndsAtOnceWhileARestartComesBack) {
  REQUIRE_DISPLAY();
  write_settings({{"fixtureCountLoads", true}});
  DesktopProcess first({}, env, {}, fixture_app_executable());
  // The page counts its loads once it listens for the restart request.
  auto page_loads = [&] {
    auto settings = settings_file();
    return settings ? settings->value("fixturePageLoads", 0) : 0;
  };
  ASSERT_TRUE(eventually([&] { return owner_answers() && page_loads() == 1; }, kStartLimit)) << first.error_text();
  const auto settings_before = settings_file();

  DesktopProcess second({"kestro://settings/about"}, env, {}, fixture_app_executable());
  EXPECT_EQ(second.wait_exit(kStartLimit), 0) << second.error_text();
  EXPECT_TRUE(second.lines().empty());
  EXPECT_FALSE(first.wait_exit(0ms)) << "the running instance must go on";
  EXPECT_EQ(settings_file(), settings_before);

  // The page asks for the restart; the same process image is replaced and serves a new socket.
  const std::int64_t before = socket_identity();
  ASSERT_NE(before, 0);
  auto asked = headless(R"({"command":"update_settings","args":{"patch":{"fixtureRestartNow":true}}})");
  ASSERT_EQ(asked.status, 0) << asked.out << asked.err;
  ASSERT_TRUE(eventually([&] { return socket_identity() != before && owner_answers() && page_loads() == 2; },
                         kStartLimit))
      << first.error_text();
  EXPECT_FALSE(first.wait_exit(0ms));
  auto now = settings_file();
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->contains("fixtureRestartNow"));

  // The guard came back with the new image, and the old one's lock did not outlive the exec.
  DesktopProcess third({}, env, {}, fixture_app_executable());
  EXPECT_EQ(third.wait_exit(kStartLimit), 0) << third.error_text();
  EXPECT_FALSE(first.wait_exit(0ms));
}

TEST_F(Desktop, WithoutARuntimeFolderAnotherUsersFolderInTheTemporaryFolderBlocksNoStart) {
  REQUIRE_DISPLAY();
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  // Another user made the predictable folder first.
  env.erase("XDG_RUNTIME_DIR");
  env["TMPDIR"] = (dir / "tmp").string();
  const auto taken = dir / "tmp" / ("com.lanternforge.kestro-" + std::to_string(::geteuid()));
  std::filesystem::create_directories(taken);
  ASSERT_EQ(::chmod(taken.c_str(), 0700), 0);
  ASSERT_EQ(::chown(taken.c_str(), 4242, 4242), 0);

  DesktopProcess first({}, env, {}, fixture_app_executable());
  ASSERT_TRUE(eventually([&] { return owner_answers() || !first.running(); }, kStartLimit)) << first.error_text();
  ASSERT_TRUE(first.running()) << first.error_text();
  // The guard went to the user's own home instead, and still turns a second start away.
  EXPECT_TRUE(std::filesystem::exists(dir / "home/.cache/com.lanternforge.kestro/instance/instance.sock"));
  EXPECT_TRUE(std::filesystem::is_empty(taken));
  DesktopProcess second({}, env, {}, fixture_app_executable());
  EXPECT_EQ(second.wait_exit(kStartLimit), 0) << second.error_text();
  EXPECT_FALSE(first.wait_exit(0ms)) << "the running instance must go on";
}

TEST_F(Desktop, StoppingSetUpStepsPrintTheirTextAndEndWithAFailureStatus) {
  REQUIRE_DISPLAY();
  struct Case {
    std::string name;
    std::function<void(std::map<std::string, std::string>&)> prepare;
    std::string text;  // the start of what follows "Failed to setup app: "
  };
  const std::filesystem::path root = dir.path();
  const std::vector<Case> cases = {
      {"no configuration directory",
       [](auto& e) {
         e.erase("KESTRO_CONFIG_DIR");
         e.erase("HOME");
         e.erase("XDG_CONFIG_HOME");
       },
       "resolve app_config_dir for identity migration: HOME is not set"},
      {"configuration directory is a file",
       [root](auto& e) {
         std::ofstream(root / "a-file") << "x";
         e["KESTRO_CONFIG_DIR"] = (root / "a-file").string();
       },
       "create config dir: "},
      {"owner lock cannot be opened",
       [root](auto& e) {
         std::filesystem::create_directories(root / "locked" / settings_sync::kOwnerLockFileName);
         e["KESTRO_CONFIG_DIR"] = (root / "locked").string();
       },
       "open settings owner lock: Is a directory (os error 21)"},
      {"owner socket cannot be served",
       [root](auto& e) {
         std::filesystem::create_directories(root / "socketless" / settings_sync::kOwnerSocketFileName / "x");
         e["KESTRO_CONFIG_DIR"] = (root / "socketless").string();
       },
       "remove stale settings owner socket: Directory not empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto case_env = env;
    c.prepare(case_env);
    DesktopProcess probe({"--kestro-gui-launch-probe"}, case_env);
    auto status = probe.wait_exit(kStartLimit);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(probe.lines().empty());
    const std::string err = probe.error_text();
    EXPECT_NE(err.find("Failed to setup app: " + c.text), std::string::npos) << err;
  }
}

TEST_F(Desktop, AFailingModelRepairPrintsOneLineAndTheApplicationRuns) {
  REQUIRE_DISPLAY();
  // A directory where the settings file belongs: loading gives the defaults, storing the repaired model
  // choice fails.
  std::filesystem::create_directories(config() / "settings.json" / "keep");
  DesktopProcess probe({"--kestro-gui-launch-probe"}, env);
  ASSERT_TRUE(probe.wait_for_line(kReady, kStartLimit)) << probe.error_text();
  EXPECT_EQ(probe.wait_exit(kStartLimit), 0);
  const std::string err = probe.error_text();
  const std::string prefix = "active speech model startup repair failed: write settings: ";
  EXPECT_EQ(err.find(prefix), err.rfind("active speech model startup repair failed"));
  EXPECT_NE(err.find(prefix), std::string::npos) << err;
}

TEST_F(Desktop, AnEmptyConfigurationOverrideStartsInTheWorkingDirectory) {
  REQUIRE_DISPLAY();
  env["KESTRO_CONFIG_DIR"] = "";
  const auto cwd = dir / "cwd";
  std::filesystem::create_directories(cwd);
  DesktopProcess probe({"--kestro-gui-launch-probe"}, env, cwd);
  ASSERT_TRUE(probe.wait_for_line(kReady, kStartLimit)) << probe.error_text();
  EXPECT_EQ(probe.wait_exit(kStartLimit), 0);
  EXPECT_TRUE(std::filesystem::exists(cwd / "settings.owner.lock"));
}

TEST_F(Desktop, TheFixturePageSeesTheBridgeTheAssetsAndTheRefusals) {
  REQUIRE_DISPLAY();
  write_settings({{"fixtureSelfTest", true}});
  DesktopProcess app({}, env, {}, fixture_app_executable());
  json report;
  ASSERT_TRUE(eventually(
      [&] {
        auto settings = settings_file();
        if (!settings || !settings->contains("fixtureReport")) return false;
        report = (*settings)["fixtureReport"];
        return true;
      },
      kStartLimit))
      << app.error_text();
  EXPECT_EQ(report["label"], "main");
  EXPECT_EQ(report["version"], "0.1.96");
  EXPECT_EQ(report["module"], "module-ran");
  EXPECT_EQ(report["stylesheet"], "stylesheet-applied");
  EXPECT_EQ(report["font"], (json{{"status", 200}, {"type", "font/woff2"}, {"bytes", 3260}, {"first", 'w'}}));
  EXPECT_EQ(report["root"]["status"], 200);
  EXPECT_EQ(report["root"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(report["missing"]["status"], 404);
  // A resolve, a rejection with the store's text, an event, and user text through both.
  EXPECT_EQ(report["echoRoundTrip"], true);
  EXPECT_EQ(report["event"], (json{{"origin", "main"}, {"echoRoundTrip", true}}));
  EXPECT_EQ((*settings_file())["fixtureEcho"], "Grüße — 日本語 😀 \u2028 zwei\u2029 \"quoted\" </script>");
  EXPECT_EQ(report["refusedPatch"]["rejected"], "apply settings patch: launchAtLogin: invalid type: a string, expected a boolean");
  EXPECT_EQ(report["otherCase"]["rejected"], "command Get_settings not found");
  EXPECT_EQ(report["missingArgument"]["rejected"], "command update_settings: missing required argument patch");
  // Refusals of the shell: the opener's patterns, the capability, navigation away from the origin.
  EXPECT_EQ(report["openerOutsidePatterns"]["rejected"], "not allowed to open file:///etc/passwd");
  EXPECT_EQ(report["operationOutsideCapability"]["rejected"], "shell operation set_title is not allowed in the window main");
  EXPECT_EQ(report["stayedAfterNavigation"], true);
  EXPECT_EQ(report["frameDocument"], "about:blank");
}

}  // namespace
}  // namespace kestro::testing
