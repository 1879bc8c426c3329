// The settings owner's saved settings and files, against the real desktop application and the real
// headless host: the bound on the saved settings for every command that writes them, forwarded and run
// locally, and the owner's folder, lock and socket taken away under the running application.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "settings/state.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/child_process.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/require_display.hpp"
#include "support/temp_dir.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartLimit = 60s;
constexpr std::size_t kBound = settings::kMaxSettingsFileBytes;
const std::string kRefusal = "settings would exceed the 512 KiB limit (";

json update(const json& patch) { return {{"command", "update_settings"}, {"args", {{"patch", patch}}}}; }
json set_shortcut(const std::string& accelerator) {
  return {{"command", "set_shortcut"}, {"args", {{"accelerator", accelerator}}}};
}
const json kClearShortcut = {{"command", "clear_shortcut"}};
const json kGetSettings = {{"command", "get_settings"}};

// One configuration folder, its settings commands answered by the headless host: forwarded to a running
// desktop application when there is one, else run by the host itself.
class Owner {
 public:
  explicit Owner(bool desktop) : desktop_(desktop), env_(desktop_env(dir_.path())) {
    env_["KESTRO_APP_DATA_DIR"] = (dir_ / "host-data").string();
  }

  std::filesystem::path config() const { return dir_ / "config"; }
  const std::map<std::string, std::string>& env() const { return env_; }

  // Starts (or starts again) the desktop application and waits until it answers on its socket.
  ::testing::AssertionResult start() {
    if (!desktop_) return ::testing::AssertionSuccess();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove(config() / settings_sync::kOwnerSocketFileName, ec);
    app_ = std::make_unique<DesktopProcess>(std::vector<std::string>{}, env_);
    if (!eventually([&] { return answers(); }, kStartLimit)) {
      return ::testing::AssertionFailure() << "the application does not answer: " << app_->error_text();
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult restart() {
    if (app_) app_->terminate();
    return start();
  }
  DesktopProcess* app() { return app_.get(); }

  HostRun run(const json& request) const { return run_host(request.dump(), env_); }

  // The reply of `request` as a value (an object with "ok" false and "error" when the reply is unusable).
  json ask(const json& request) const {
    const HostRun run = this->run(request);
    auto reply = json::parse(run.out, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
      return {{"ok", false}, {"error", "unreadable reply: " + run.out.substr(0, 200) + " / " + run.err.substr(0, 400)}};
    }
    return reply;
  }

  std::string settings_bytes() const {
    std::ifstream in(config() / settings::kSettingsFileName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  bool answers() const {
    if (!std::filesystem::exists(config() / settings_sync::kOwnerSocketFileName)) return false;
    return ask(kGetSettings).value("ok", false);
  }

  bool desktop_;
  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<DesktopProcess> app_;
};

// A request, or a patch of the "features.pad" member sized so that the file takes exactly `file_bytes`.
struct Request {
  json request;
  std::optional<std::string> refused;  // when set, the start of the expected error
};
struct Fill {
  std::size_t file_bytes;
};
using Step = std::variant<Request, Fill>;

struct BoundCase {
  std::string name;
  std::vector<Step> steps;
};

const json kShortF9 = update({{"dictation", {{"shortcut", {{"accelerator", "F9"}, {"enabled", true}}}}}});

std::vector<BoundCase> bound_cases() {
  return {
      {"update_settings with one member larger than the bound",
       {Request{update({{"features", {{"big", std::string(600000, 'x')}}}}), kRefusal}}},
      {"update_settings whose second member crosses the bound",
       {Request{update({{"features", {{"first", std::string(300000, 'x')}}}}), std::nullopt},
        Request{update({{"features", {{"second", std::string(300000, 'y')}}}}), kRefusal}}},
      {"update_settings a little past the bound", {Fill{kBound - 1}, Request{update({{"x", "yz"}}), kRefusal}}},
      {"update_settings to exactly the bound", {Fill{kBound}}},
      {"set_shortcut whose longer accelerator crosses the bound",
       {Request{kShortF9, std::nullopt}, Fill{kBound - 5}, Request{set_shortcut("Ctrl+Shift+F9"), kRefusal}}},
      {"set_shortcut within the bound",
       {Request{kShortF9, std::nullopt}, Fill{kBound - 11}, Request{set_shortcut("Ctrl+Shift+F9"), std::nullopt}}},
      // "enabled": false is one byte longer than true, and null as long as "F9".
      {"clear_shortcut at the bound", {Request{kShortF9, std::nullopt}, Fill{kBound}, Request{kClearShortcut, kRefusal}}},
  };
}

// Runs every step; after a refusal the settings, in force and on disk, are what the last accepted answer
// held; after a restart the last accepted answer reads back.
void run_bound_case(const BoundCase& c, bool desktop) {
  SCOPED_TRACE(c.name);
  Owner owner(desktop);
  ASSERT_TRUE(owner.start());
  json accepted = owner.ask(kGetSettings)["result"];
  for (const Step& step : c.steps) {
    json request;
    std::optional<std::string> refused;
    if (const auto* fill = std::get_if<Fill>(&step)) {
      ASSERT_TRUE(owner.ask(update({{"features", {{"pad", "x"}}}})).value("ok", false));
      const std::size_t with_one = owner.settings_bytes().size();
      ASSERT_LE(with_one, fill->file_bytes);
      request = update({{"features", {{"pad", std::string(fill->file_bytes - with_one + 1, 'x')}}}});
    } else {
      request = std::get<Request>(step).request;
      refused = std::get<Request>(step).refused;
    }
    SCOPED_TRACE(request.dump().substr(0, 120));
    const std::string file_before = owner.settings_bytes();
    const json reply = owner.ask(request);
    if (refused) {
      EXPECT_EQ(reply.value("ok", true), false) << "accepted";
      const std::string error = reply.value("error", "");
      EXPECT_TRUE(error.starts_with(*refused) && error.ends_with(" bytes)")) << error;
      EXPECT_TRUE(owner.settings_bytes() == file_before) << "a refused change wrote the file";
    } else {
      ASSERT_EQ(reply.value("ok", false), true) << reply.dump().substr(0, 400);
      accepted = reply["result"];
      if (const auto* fill = std::get_if<Fill>(&step)) {
        EXPECT_EQ(owner.settings_bytes().size(), fill->file_bytes);
      }
    }
    const json now = owner.ask(kGetSettings);
    ASSERT_EQ(now.value("ok", false), true) << now.dump().substr(0, 400);
    EXPECT_TRUE(now["result"] == accepted) << "the settings in force are not the last accepted ones";
  }
  ASSERT_TRUE(owner.restart());
  const json after = owner.ask(kGetSettings);
  ASSERT_EQ(after.value("ok", false), true) << after.dump().substr(0, 400);
  EXPECT_TRUE(after["result"] == accepted) << "what was accepted did not read back after a restart";
}

TEST(SettingsSizeBound, EveryWritingCommandRunByTheHeadlessHostItselfStaysWithinTheBound) {
  for (const auto& c : bound_cases()) run_bound_case(c, false);
}

TEST(SettingsSizeBound, EveryWritingCommandForwardedToTheRunningApplicationStaysWithinTheBound) {
  REQUIRE_DISPLAY();
  for (const auto& c : bound_cases()) run_bound_case(c, true);
}

std::size_t lines_holding(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

// 300,000 members the application does not know (about 5 MB) make a record over the bound whatever it
// was: refused in seconds, before the work that their number would take (once minutes, holding the
// settings), by a headless host that would hold the settings itself, beside a desktop start that waits
// for it at most as long and says so at most once, and by the running application.
TEST(SettingsSizeBound, APatchOfManyMembersIsRefusedBeforeTheWorkItsSizeWouldTake) {
  REQUIRE_DISPLAY();
  constexpr auto kPromptly = 30s;
  json patch = json::object();
  for (int i = 0; i < 300000; ++i) patch["unknown" + std::to_string(i)] = i;
  const std::string request = update(patch).dump();
  const auto refused = [](const HostRun& run) {
    auto reply = json::parse(run.out, nullptr, false);
    const std::string error = reply.is_object() ? reply.value("error", "") : "";
    return error.starts_with(kRefusal) && error.ends_with(" bytes)");
  };

  Owner owner(true);
  HostRun beside;
  std::chrono::steady_clock::duration host_took{};
  std::thread host([&] {
    const auto began = std::chrono::steady_clock::now();
    beside = run_host(request, owner.env(), {.time_limit = 180s});
    host_took = std::chrono::steady_clock::now() - began;
  });
  const auto began = std::chrono::steady_clock::now();
  const auto started = owner.start();
  const auto start_took = std::chrono::steady_clock::now() - began;
  host.join();
  ASSERT_TRUE(started);
  EXPECT_TRUE(refused(beside)) << beside.out.substr(0, 400) << beside.err.substr(0, 400);
  EXPECT_LT(host_took, kPromptly);
  EXPECT_LT(start_took, kStartLimit);
  EXPECT_LE(lines_holding(owner.app()->error_text(), "a headless command that holds the settings"), 1u)
      << owner.app()->error_text();

  const std::string file_before = owner.settings_bytes();
  const auto asked = std::chrono::steady_clock::now();
  const HostRun forwarded = owner.run(update(patch));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kPromptly);
  EXPECT_TRUE(refused(forwarded)) << forwarded.out.substr(0, 400) << forwarded.err.substr(0, 400);
  EXPECT_TRUE(owner.settings_bytes() == file_before) << "a refused change wrote the file";
  const json now = owner.ask(kGetSettings);
  ASSERT_EQ(now.value("ok", false), true) << now.dump().substr(0, 400);
  EXPECT_FALSE(now["result"].contains("unknown0"));
}

json shortcut_update(const std::string& accelerator, bool enabled) {
  return update({{"dictation", {{"shortcut", {{"accelerator", accelerator}, {"enabled", enabled}}}}}});
}

// The shortcut in force is the stored one: a headless patch that asks the running application for another
// shortcut has it grabbed, as set_shortcut does, and one that another program holds is refused with
// nothing changed. An accelerator the application cannot read is refused alike without it.
TEST(ShortcutInForce, APatchedShortcutIsGrabbedOrRefusedWithNothingChanged) {
  REQUIRE_DISPLAY();
  Owner owner(true);
  ASSERT_TRUE(owner.start());
  XProbe x(owner.env().at("DISPLAY"));
  ASSERT_TRUE(x.connected());
  const json changed = owner.ask(shortcut_update("Control+Shift+F7", true));
  ASSERT_EQ(changed.value("ok", false), true) << changed.dump();
  EXPECT_TRUE(x.key_grabbed_elsewhere({"Control", "Shift"}, "F7")) << owner.app()->error_text();

  ASSERT_TRUE(x.hold_key_grab({"Control", "Shift"}, "F6")) << "another program's shortcut";
  const std::string file_before = owner.settings_bytes();
  const json refused = owner.ask(shortcut_update("Control+Shift+F6", true));
  EXPECT_TRUE(refused.value("error", "").starts_with("shortcut conflict: could not register 'Control+Shift+F6': "))
      << refused.dump();
  EXPECT_TRUE(owner.settings_bytes() == file_before) << "a refused change wrote the file";
  EXPECT_EQ(owner.ask(kGetSettings)["result"]["dictation"]["shortcut"]["accelerator"], "Control+Shift+F7");
  EXPECT_TRUE(x.key_grabbed_elsewhere({"Control", "Shift"}, "F7")) << "the shortcut in force went";

  const json off = owner.ask(shortcut_update("Control+Shift+F7", false));
  ASSERT_EQ(off.value("ok", false), true) << off.dump();
  EXPECT_FALSE(x.key_grabbed_elsewhere({"Control", "Shift"}, "F7"));

  Owner without(false);
  for (const std::string& accelerator : {std::string("Ctrl+Ctrl+Ctrl+\u2603"), std::string(), std::string(100000, 'K')}) {
    SCOPED_TRACE(accelerator.substr(0, 20));
    const HostRun forwarded = owner.run(set_shortcut(accelerator));
    EXPECT_TRUE(forwarded.out.starts_with(R"({"error":"invalid shortcut ')")) << forwarded.out.substr(0, 200);
    EXPECT_EQ(without.run(set_shortcut(accelerator)).out, forwarded.out);
  }
}

// Whether some process holds the owner lock on the file the configuration folder now names (never
// creating one).
bool lock_is_held(const std::filesystem::path& config) {
  if (!std::filesystem::exists(config / settings_sync::kOwnerLockFileName)) return false;
  auto attempt = settings_sync::SettingsOwnerLock::try_acquire(config);
  return attempt && std::holds_alternative<settings_sync::SettingsOwnerLock::Held>(*attempt);
}

TEST(OwnerFiles, TakenAwayUnderTheRunningApplicationTheyComeBackLockedAndServed) {
  REQUIRE_DISPLAY();
  Owner owner(true);
  ASSERT_TRUE(owner.start());
  const auto config = owner.config();
  const auto parent = config.parent_path();
  struct Case {
    std::string name;
    std::string command;  // run by the shell
  };
  const std::vector<Case> cases = {
      {"the folder removed", "rm -rf '" + config.string() + "'"},
      {"the folder moved away and removed",
       "mv '" + config.string() + "' '" + (parent / "gone").string() + "' && rm -rf '" + (parent / "gone").string() + "'"},
      {"the lock file removed", "rm -f '" + (config / settings_sync::kOwnerLockFileName).string() + "'"},
      {"the socket removed", "rm -f '" + (config / settings_sync::kOwnerSocketFileName).string() + "'"},
      {"the socket replaced", "touch '" + (parent / "plain").string() + "' && mv '" + (parent / "plain").string() +
                                  "' '" + (config / settings_sync::kOwnerSocketFileName).string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // rm -rf may lose its race against the restoration and leave the folder in place: fine either way.
    (void)run_shell(c.command + " 2>&1");
    ASSERT_TRUE(eventually(
        [&] {
          struct stat info {};
          return ::stat((config / settings_sync::kOwnerSocketFileName).c_str(), &info) == 0 &&
                 S_ISSOCK(info.st_mode) && lock_is_held(config);
        },
        kStartLimit))
        << owner.app()->error_text();
    const json changed = owner.ask(update({{"features", {{"marker", c.name}}}}));
    ASSERT_EQ(changed.value("ok", false), true) << changed.dump();
    // Answered by the application: the lock stayed its own, and it holds the change in memory.
    EXPECT_TRUE(lock_is_held(config));
    EXPECT_EQ(owner.ask(kGetSettings)["result"]["features"]["marker"], c.name);
    ASSERT_TRUE(owner.app()->running()) << owner.app()->error_text();
  }
  // The application's own settings were saved where the next start reads them.
  ASSERT_TRUE(owner.restart());
  EXPECT_EQ(owner.ask(kGetSettings)["result"]["features"]["marker"], cases.back().name);
}

// Something other than a regular file in place of the lock: the application never follows it, names it in
// one line however often it looks again, and still serves its socket, which goes and comes back meanwhile.
// Once the path is free again, the lock is back.
TEST(OwnerFiles, ALockPathThatIsNoRegularFileIsNamedOnceAndTheSocketStillComesBack) {
  REQUIRE_DISPLAY();
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    fs::file_type type;
    std::function<void(const fs::path& lock, const fs::path& outside, std::error_code& ec)> occupy;
  };
  const std::vector<Case> cases = {
      {"a directory", fs::file_type::directory,
       [](const auto& lock, const auto&, auto& ec) { fs::create_directory(lock, ec); }},
      {"a symbolic link to a file outside the folder", fs::file_type::symlink,
       [](const auto& lock, const auto& outside, auto& ec) { fs::create_symlink(outside, lock, ec); }},
      {"a symbolic link to a directory", fs::file_type::symlink,
       [](const auto& lock, const auto& outside, auto& ec) {
         fs::create_directories(outside.string() + ".d", ec);
         fs::create_directory_symlink(outside.string() + ".d", lock, ec);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner(true);
    ASSERT_TRUE(owner.start());
    const auto config = owner.config();
    const auto lock = config / settings_sync::kOwnerLockFileName;
    const auto socket = config / settings_sync::kOwnerSocketFileName;
    const auto outside = config.parent_path() / "outside.lock";
    // The application puts a removed lock file back at once: take the name until the occupant holds it.
    const auto occupied = [&] { return fs::symlink_status(lock).type() == c.type; };
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      if (!occupied()) {
        fs::remove(lock, ec);
        c.occupy(lock, outside, ec);
      }
      return occupied();
    }));
    ASSERT_TRUE(eventually([&] { return lines_holding(owner.app()->error_text(), lock.string()) > 0; }, kStartLimit))
        << owner.app()->error_text();
    for (int round = 0; round < 3; ++round) {
      std::filesystem::remove(socket);
      ASSERT_TRUE(eventually(
          [&] {
            struct stat info {};
            return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
          },
          kStartLimit))
          << owner.app()->error_text();
      const json changed = owner.ask(update({{"features", {{"round", round}}}}));
      ASSERT_EQ(changed.value("ok", false), true) << changed.dump() << owner.app()->error_text();
    }
    EXPECT_FALSE(std::filesystem::exists(outside)) << "the lock was opened through the link";
    EXPECT_EQ(lines_holding(owner.app()->error_text(), lock.string()), 1u) << owner.app()->error_text();

    std::filesystem::remove_all(lock);
    ASSERT_TRUE(eventually([&] { return lock_is_held(config); }, kStartLimit)) << owner.app()->error_text();
    EXPECT_EQ(owner.ask(kGetSettings)["result"]["features"]["round"], 2);
    ASSERT_TRUE(owner.app()->running()) << owner.app()->error_text();
  }
}

}  // namespace
}  // namespace kestro::testing
