// The real executable against a live settings owner in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/json.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_owner.hpp"

namespace kestro::testing {
namespace {

// Each test starts a TestOwner on dir_/config. env() points the host at that directory, where the
// owner answers, while env("elsewhere") points it at a directory with no owner, so the host runs
// the command itself.
class ForwardedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestOwner::start(dir_ / "config");
    ASSERT_TRUE(started) << started.error();
    owner_ = std::move(*started);
  }
  // The default "config" selects the owner's directory.
  std::map<std::string, std::string> env(const std::string& config = "config") const {
    return {{"HOME", dir_.path().string()},
            {"KESTRO_CONFIG_DIR", (dir_ / config).string()},
            {"KESTRO_APP_DATA_DIR", (dir_ / "data").string()}};
  }

  // Declared before owner_, so owner_ is destroyed first, while the directory it uses still
  // exists.
  TempDir dir_;
  std::unique_ptr<TestOwner> owner_;
};

TEST_F(ForwardedHost, SharedStateCommandsAreAnsweredByTheOwnerNotTheFile) {
  // Written after the owner loaded its settings: only a host that read the file would see "de".
  write_file(dir_ / "config" / "settings.json", R"({"schemaVersion":1,"dictation":{"language":"de"}})");
  auto answer = run_host(R"({"command":"get_settings"})", env());
  EXPECT_EQ(answer.status, 0);
  // The owner's loaded value "en" wins over the "de" written to the file. The starts_with check
  // also pins "dictation" as the first key of the result.
  EXPECT_EQ(Json::parse(answer.out)["result"]["dictation"]["language"], "en") << answer.out;
  EXPECT_TRUE(answer.out.starts_with(R"({"ok":true,"result":{"dictation":)"));
}

TEST_F(ForwardedHost, OwnerErrorsComeBackUnchangedWithStatusOne) {
  // A numeric modelId is reported as missing, and the owner's error line reaches stdout unchanged.
  auto answer = run_host(R"({"command":"remove_model","args":{"modelId":7}})", env());
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.out, "{\"error\":\"missing args.modelId\",\"ok\":false}\n");
}

TEST_F(ForwardedHost, OtherCommandsAndOtherDirectoriesRunInTheHost) {
  // check_for_updates is run with no owner present, so the host answers it itself.
  auto version = run_host(R"({"command":"check_for_updates"})", env("elsewhere"));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(Json::parse(version.out)["result"]["status"], "not-configured");
  auto local = run_host(R"({"command":"app_version"})", env());
  EXPECT_EQ(local.out, "{\"ok\":true,\"result\":\"0.1.96\"}\n");
}

// The owner reads at most 1 MiB of a request: one that is longer is refused before it is sent, with the
// owner's own words, and the same without an owner; one of exactly 1 MiB is answered.
TEST_F(ForwardedHost, ARequestIsAnsweredAsTheOwnersLimitTakesItWithOrWithoutTheOwner) {
  // The request as it goes on the socket: {"command":"get_settings","args":{"pad":"xx…"}}.
  const auto request_of_size = [](std::size_t bytes) {
    // head is 41 bytes and tail is 3, so the padding fills out the string to exactly `bytes`, and
    // `bytes` must be at least 44. For a limit of 1048576 bytes the padding is 1048532 x's.
    const std::string head = R"({"command":"get_settings","args":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  const std::string limit = "{\"error\":\"settings owner request exceeded 1 MiB\",\"ok\":false}\n";
  // Each size is run against the owner's directory and against one with no owner, and both must
  // give the same outcome.
  for (const char* config : {"config", "elsewhere"}) {
    SCOPED_TRACE(config);
    const auto largest = run_host(request_of_size(settings_sync::kMaxMessageBytes), env(config));
    EXPECT_EQ(largest.status, 0) << largest.out.substr(0, 200) << largest.err;
    const auto longer = run_host(request_of_size(settings_sync::kMaxMessageBytes + 1), env(config));
    EXPECT_EQ(longer.status, 1);
    EXPECT_EQ(longer.out, limit) << longer.err;
    // The refusal goes only to stdout, with nothing on stderr.
    EXPECT_EQ(longer.err, "");
  }
}

// The shortcut the settings ask for is checked alike by the owner and by a host without one, and a patch
// that asks for another one is registered by the owner as `set_shortcut` is: refused with nothing changed
// when it cannot be registered.
TEST_F(ForwardedHost, TheShortcutInForceIsTheStoredOneWithOrWithoutTheOwner) {
  const auto shortcut_request = [](const Json& shortcut) {
    return Json{{"command", "update_settings"}, {"args", {{"patch", {{"dictation", {{"shortcut", shortcut}}}}}}}}.dump();
  };
  const auto set = [](const std::string& accelerator) {
    return Json{{"command", "set_shortcut"}, {"args", {{"accelerator", accelerator}}}}.dump();
  };
  // A 100000-character key that the error message must echo in full, twice.
  const std::string long_key(100000, 'K');
  struct Case {
    std::string request;
    std::string error;  // empty: accepted
  };
  // The cases run in order and build on each other in both directories. Control+Shift+K is
  // accepted, then Shift+☃ is stored while switched off, and switching it on is refused because
  // the stored key is unknown.
  const std::vector<Case> cases = {
      {set("Ctrl+Ctrl+Ctrl+\u2603"), "invalid shortcut 'Ctrl+Ctrl+Ctrl+\u2603': unknown key name \"\u2603\""},
      {set(""), "invalid shortcut '': empty key name in accelerator \"\""},
      {set(long_key), "invalid shortcut '" + long_key + "': unknown key name \"" + long_key + "\""},
      {shortcut_request({{"accelerator", "Alt+Alt"}}), "invalid shortcut 'Alt+Alt': accelerator \"Alt+Alt\" has no key after its modifiers"},
      {shortcut_request({{"accelerator", "Control+Shift+K"}}), ""},
      // Stored while switched off: nothing is asked of the hotkey layer until it is switched on.
      {shortcut_request({{"accelerator", "Shift+\u2603"}, {"enabled", false}}), ""},
      {shortcut_request({{"enabled", true}}), "invalid shortcut 'Shift+\u2603': unknown key name \"\u2603\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 100));
    // A snapshot of the owner's file, used to prove that a refused change leaves it byte for byte
    // unchanged.
    const auto owned_before = read_file(dir_ / "config" / "settings.json");
    const auto forwarded = run_host(c.request, env());
    const auto local = run_host(c.request, env("elsewhere"));
    if (c.error.empty()) {
      EXPECT_EQ(forwarded.status, 0) << forwarded.out;
      // For an accepted change, the shortcut the owner reports must match the one the host without
      // an owner computes.
      EXPECT_EQ(Json::parse(forwarded.out)["result"]["dictation"]["shortcut"],
                Json::parse(local.out)["result"]["dictation"]["shortcut"]);
      continue;
    }
    // Json sorts the keys "error" then "ok", which matches the byte layout of the owner's answer.
    const std::string line = Json{{"error", c.error}, {"ok", false}}.dump() + "\n";
    EXPECT_EQ(forwarded.out, line);
    EXPECT_EQ(local.out, line);
    EXPECT_EQ(read_file(dir_ / "config" / "settings.json"), owned_before) << "a refused change was stored";
  }
  // The last accepted case left the shortcut switched off, and the enabling patch after it was
  // refused, so the owner ends with no hotkey registered.
  EXPECT_EQ(owner_->hotkeys().registered(), std::vector<std::string>{}) << "switched off, none is in force";
}

TEST_F(ForwardedHost, APatchedShortcutIsRegisteredOrRefusedWithNothingChanged) {
  const auto patch = [](const std::string& accelerator) {
    return Json{{"command", "update_settings"},
                {"args", {{"patch", {{"dictation", {{"shortcut", {{"accelerator", accelerator}, {"enabled", true}}}}}}}}}}
        .dump();
  };
  // The owner's hotkey layer in this test records every registration and can be told to refuse an
  // accelerator.
  auto& hotkeys = owner_->hotkeys();
  auto changed = run_host(patch("Control+Shift+K"), env());
  EXPECT_EQ(changed.status, 0) << changed.out;
  EXPECT_EQ(hotkeys.registered(), std::vector<std::string>{"Control+Shift+K"}) << "the old one is let go";

  // From here on, registering Control+Shift+J fails with this reason. The file and the count of
  // events are captured before the attempt, to check that the refusal changed neither.
  hotkeys.refuse("Control+Shift+J", "taken by another program");
  const auto stored = read_file(dir_ / "config" / "settings.json");
  const auto announced = owner_->events().events_named("settings-changed").size();
  auto refused = run_host(patch("Control+Shift+J"), env());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "{\"error\":\"shortcut conflict: could not register 'Control+Shift+J': taken by another "
                         "program\",\"ok\":false}\n");
  EXPECT_EQ(hotkeys.registered(), std::vector<std::string>{"Control+Shift+K"});
  EXPECT_EQ(read_file(dir_ / "config" / "settings.json"), stored);
  EXPECT_EQ(owner_->events().events_named("settings-changed").size(), announced);

  // A patch that leaves the shortcut alone registers nothing.
  hotkeys.clear_calls();
  auto other = run_host(R"({"command":"update_settings","args":{"patch":{"general":{"appearance":"dark"}}}})", env());
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(hotkeys.calls(), std::vector<std::string>{});
  // Switching the shortcut off releases the registered one and leaves none.
  auto off = run_host(R"({"command":"update_settings","args":{"patch":{"dictation":{"shortcut":{"enabled":false}}}}})", env());
  EXPECT_EQ(off.status, 0) << off.out;
  EXPECT_EQ(hotkeys.registered(), std::vector<std::string>{});
}

TEST(SilentOwner, HeldLockWithoutSocketAnswersUnavailable) {
  TempDir dir;
  // The lock is held until the test ends, but no socket is served. The host therefore sees an
  // owner it cannot reach and answers with the retry error.
  auto lock = settings_sync::SettingsOwnerLock::acquire(dir / "config");
  ASSERT_TRUE(lock) << lock.error();
  auto answer = run_host(R"({"command":"get_settings"})", {{"HOME", dir.path().string()},
                                                            {"KESTRO_CONFIG_DIR", (dir / "config").string()},
                                                            {"KESTRO_APP_DATA_DIR", (dir / "data").string()}});
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.out,
            "{\"error\":\"Kestro owns settings but its command channel is unavailable; retry shortly\",\"ok\":false}\n");
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(ForwardedHost, SettingsPatchIsAppliedByTheOwnerAndAnnouncedAsHeadless) {
  // Applied by the owner, announced once with origin "headless-cli", and written to the owner's
  // file.
  auto answer = run_host(R"({"command":"update_settings","args":{"patch":{"general":{"appearance":"dark"}}}})", env());
  EXPECT_EQ(answer.status, 0) << answer.out;
  EXPECT_EQ(Json::parse(answer.out)["result"]["general"]["appearance"], "dark");
  auto announced = owner_->events().events_named("settings-changed");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(Json::parse(announced[0].payload)["origin"], "headless-cli");
  EXPECT_NE(read_file(dir_ / "config" / "settings.json").find("\"dark\""), std::string::npos);
}

TEST_F(ForwardedHost, ShortcutChangesRegisterThenStore) {
  // set_shortcut stores the accelerator and switches it on, while clear_shortcut nulls it and
  // switches it off. Each announces one settings-changed event, two in all.
  auto set = run_host(R"({"command":"set_shortcut","args":{"accelerator":"Control+Shift+K"}})", env());
  EXPECT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(Json::parse(set.out)["result"]["dictation"]["shortcut"],
            Json::parse(R"({"accelerator":"Control+Shift+K","enabled":true})"));
  auto cleared = run_host(R"({"command":"clear_shortcut"})", env());
  EXPECT_EQ(cleared.status, 0) << cleared.out;
  EXPECT_EQ(Json::parse(cleared.out)["result"]["dictation"]["shortcut"],
            Json::parse(R"({"accelerator":null,"enabled":false})"));
  EXPECT_EQ(owner_->events().events_named("settings-changed").size(), 2u);
}

// A change the main thread has not begun when the owner's wait ends is withdrawn: answered as failed, it
// never lands later.
TEST_F(ForwardedHost, ASlowMainThreadGivesTheWaitErrorAndThePatchNeverLands) {
  // Blocks the owner's main thread until `release` is set, so the patch cannot start before the
  // owner's wait times out.
  std::atomic<bool> release{false};
  ASSERT_TRUE(owner_->app().run_on_main_thread([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }));
  auto answer = run_host(R"({"command":"update_settings","args":{"patch":{"text":{"removeFillers":true}}}})", env());
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.out, "{\"error\":\"wait for settings update: timed out waiting on channel\",\"ok\":false}\n");
  // `release` must be set before draining, or the drain would wait on the blocked task. Draining
  // runs everything still queued, which shows the withdrawn patch neither announces nor stores
  // anything.
  release = true;
  owner_->app().drain_main_thread();
  EXPECT_TRUE(owner_->events().events_named("settings-changed").empty());
  auto now = run_host(R"({"command":"get_settings"})", env());
  ASSERT_EQ(now.status, 0) << now.out;
  EXPECT_EQ(Json::parse(now.out)["result"]["text"]["removeFillers"], false);
}

TEST_F(ForwardedHost, EngineStatusComesFromTheOwnersEngine) {
  auto answer = run_host(R"({"command":"engine_status"})", env());
  EXPECT_EQ(answer.status, 0) << answer.out;
  auto result = Json::parse(answer.out)["result"];
  EXPECT_EQ(result["recording"], false);
  // The check pins "modelId" as the first key of the engine status result.
  EXPECT_TRUE(answer.out.starts_with(R"({"ok":true,"result":{"modelId":)"));
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(ForwardedHost, StatusPermissionAndRemovalCommandsAreRunByTheOwner) {
  auto models = run_host(R"({"command":"model_status"})", env());
  EXPECT_EQ(models.status, 0) << models.out;
  // The owner's store, never the host's data directory.
  EXPECT_EQ(models.out.find((dir_ / "data").string()), std::string::npos) << models.out;
  EXPECT_TRUE(Json::parse(models.out)["result"]["models"].is_array());
  auto microphone = run_host(R"({"command":"microphone_status"})", env());
  EXPECT_EQ(microphone.out, "{\"ok\":true,\"result\":\"granted\"}\n");
  auto accessibility = run_host(R"({"command":"accessibility_status"})", env());
  const auto trust = Json::parse(accessibility.out)["result"];
  // Either trust value is accepted.
  EXPECT_TRUE(trust == "granted" || trust == "notDetermined") << accessibility.out;
  // ".." is refused as a model id, while an id that names no installed model succeeds with status
  // 0.
  auto removal = run_host(R"({"command":"remove_model","args":{"modelId":".."}})", env());
  EXPECT_EQ(removal.out, "{\"error\":\"remove model: invalid model id\",\"ok\":false}\n");
  auto absent = run_host(R"({"command":"remove_model","args":{"modelId":"not-installed"}})", env());
  EXPECT_EQ(absent.status, 0) << absent.out;
}

}  // namespace
}  // namespace kestro::testing
