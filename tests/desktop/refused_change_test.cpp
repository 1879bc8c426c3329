// Changes the settings owner answers as failed leave nothing in force, against the real desktop
// application and the real headless host, forwarded and run by the host itself: a shortcut change whose
// settings cannot be saved (a full folder, a read-only one) keeps the previous shortcut working and the
// new one free, as presses through XTest show; a patch that sets a record version the next start would
// set aside is refused, and the next start keeps every setting.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/linux/x11_backend.hpp"
#include "settings/state.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/count_of.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 60s;
// Combinations no other test of the display grabs; openbox keeps Alt+Space for itself.
constexpr const char* kPrevious = "Control+Alt+J";
constexpr const char* kNew = "Control+Shift+K";
const std::vector<std::string> kPreviousKeys = {"Control_L", "Alt_L", "j"};
const std::vector<std::string> kNewKeys = {"Control_L", "Shift_L", "k"};
constexpr const char* kStartAttempt = "engine: dictation start failed: ";

enum class Route { Forwarded, Local };
enum class Folder { Writable, Full, ReadOnly };

std::string errno_text() { return std::strerror(errno); }

// The configuration folder on a small file system of its own, which can be filled or made read-only
// under a running application. Everything mounted is taken away again on every way out.
class ConfigMount {
 public:
  explicit ConfigMount(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=600k,mode=0700") != 0) {
      error_ = "mount a 600 KiB tmpfs: " + errno_text();
      return;
    }
    mounts_.push_back(dir_);
  }
  ~ConfigMount() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) (void)::umount2(it->c_str(), MNT_DETACH);
  }
  ConfigMount(const ConfigMount&) = delete;
  ConfigMount& operator=(const ConfigMount&) = delete;

  const std::string& error() const { return error_; }

  // Writes a filler file until the file system has no block left.
  ::testing::AssertionResult fill() {
    const auto filler = dir_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ::testing::AssertionFailure() << "open the filler: " << errno_text();
    const std::string chunk(64 * 1024, 'x');
    int last_error = 0;
    while (true) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        last_error = errno;
        break;
      }
    }
    ::close(fd);
    if (last_error != ENOSPC) return ::testing::AssertionFailure() << "filling ended with " << last_error;
    return ::testing::AssertionSuccess();
  }

  // The folder seen read-only from here on: a read-only bind mount over it. Files opened before stay as
  // they were opened (the application's lock); `writable` stays writable through a bind mount of its own,
  // from `spare`, so that a host of its own still takes the owner lock and fails only at the save.
  ::testing::AssertionResult make_read_only(const std::filesystem::path& writable,
                                            const std::filesystem::path& spare) {
    if (!writable.empty()) {
      std::ofstream(writable).flush();
      std::ofstream(spare).flush();
    }
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return ::testing::AssertionFailure() << "bind the folder: " << errno_text();
    }
    mounts_.push_back(dir_);
    if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return ::testing::AssertionFailure() << "make it read-only: " << errno_text();
    }
    if (!writable.empty()) {
      if (::mount(spare.c_str(), writable.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return ::testing::AssertionFailure() << "bind the writable file: " << errno_text();
      }
      mounts_.push_back(writable);
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::filesystem::path> mounts_;
  std::string error_;
};

struct Case {
  std::string name;
  Route route;
  Folder folder;
  json request;
  std::string error;  // the whole error of the answer
};

const json kSetShortcut = {{"command", "set_shortcut"}, {"args", {{"accelerator", kNew}}}};
const json kClearShortcut = {{"command", "clear_shortcut"}};
const json kNewerVersion = {{"command", "update_settings"}, {"args", {{"patch", {{"schemaVersion", 7}}}}}};
const std::string kFull = "write settings: No space left on device";
const std::string kReadOnly = "write settings: Read-only file system";
const std::string kNewer = "apply settings patch: schemaVersion 7 is newer than the supported version 1";

std::vector<Case> cases() {
  return {
      {"forwarded set_shortcut, full folder", Route::Forwarded, Folder::Full, kSetShortcut, kFull},
      {"forwarded clear_shortcut, full folder", Route::Forwarded, Folder::Full, kClearShortcut, kFull},
      {"forwarded set_shortcut, read-only folder", Route::Forwarded, Folder::ReadOnly, kSetShortcut, kReadOnly},
      {"forwarded clear_shortcut, read-only folder", Route::Forwarded, Folder::ReadOnly, kClearShortcut, kReadOnly},
      {"local set_shortcut, full folder", Route::Local, Folder::Full, kSetShortcut, kFull},
      {"local clear_shortcut, read-only folder", Route::Local, Folder::ReadOnly, kClearShortcut, kReadOnly},
      {"forwarded schemaVersion 7", Route::Forwarded, Folder::Writable, kNewerVersion, kNewer},
      {"local schemaVersion 7", Route::Local, Folder::Writable, kNewerVersion, kNewer},
  };
}

const json kStored = {{"schemaVersion", 1},
                      {"dictation",
                       {{"language", "de"},
                        {"shortcut", {{"enabled", true}, {"accelerator", kPrevious}}},
                        {"inputDeviceId", "Desk Mic"}}},
                      {"text", {{"customVocabulary", {"Kestro"}}}}};

class RefusedChange : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      if (std::getenv("KESTRO_RIGS")) FAIL() << "KESTRO_RIGS is set but DISPLAY is not";
      GTEST_SKIP() << "no display";
    }
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small configuration folders needs root";
  }
};

json ask(const json& request, const std::map<std::string, std::string>& env) {
  const HostRun run = run_host(request.dump(), env);
  auto reply = json::parse(run.out, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return {{"ok", false}, {"error", "unreadable: " + run.out + run.err}};
  return reply;
}

// The application no longer holds `kNew`: the test's own grab of it succeeds, and a press through XTest
// reaches the test. It still holds `kPrevious`: the test's grab is refused, and a press starts a dictation
// (which fails without a model and says so).
void expect_previous_shortcut_in_force(DesktopProcess& app, XProbe& probe) {
  std::atomic<int> presses{0};  // before the layer, whose thread may deliver until it is gone
  auto layer = platform::x11::open_hotkey_layer();
  ASSERT_TRUE(layer) << layer.error();
  const auto count = [&](platform::HotkeyEvent event) {
    if (event == platform::HotkeyEvent::Pressed) ++presses;
  };
  const auto fresh = *platform::parse_accelerator(kNew);
  auto grabbed = (*layer)->register_hotkey(fresh, count);
  ASSERT_TRUE(grabbed) << "the application holds " << kNew << " after its change was refused: " << grabbed.error();
  probe.press_keys(kNewKeys);
  EXPECT_TRUE(eventually([&] { return presses.load() == 1; }, kLimit)) << "the press did not reach the test";
  ASSERT_TRUE((*layer)->unregister_hotkey(fresh));

  auto taken = (*layer)->register_hotkey(*platform::parse_accelerator(kPrevious), count);
  EXPECT_FALSE(taken) << "the application let go of " << kPrevious;
  const std::size_t before = count_of(app.error_text(), kStartAttempt);
  probe.press_keys(kPreviousKeys);
  EXPECT_TRUE(eventually([&] { return count_of(app.error_text(), kStartAttempt) > before; }, kLimit))
      << kPrevious << " started nothing:\n"
      << app.error_text();
}

TEST_F(RefusedChange, AFailedChangeLeavesThePreviousSettingsAndShortcutInForce) {
  // Made before any hotkey layer: the probe's error handler is process-wide, and one installed after a
  // layer's would take the refusals of its grabs away from it.
  XProbe probe(std::getenv("DISPLAY"));
  ASSERT_TRUE(probe.connected());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto config = root / "config";
    ConfigMount mount(config);
    ASSERT_EQ(mount.error(), "");
    write_file(config / settings::kSettingsFileName, kStored.dump());
    auto env = desktop_env(root.path());
    env["KESTRO_APP_DATA_DIR"] = (root / "host-data").string();

    std::unique_ptr<DesktopProcess> app;
    const auto start = [&] {
      app = std::make_unique<DesktopProcess>(std::vector<std::string>{}, env);
      return eventually(
          [&] {
            return std::filesystem::exists(config / settings_sync::kOwnerSocketFileName) &&
                   ask({{"command", "get_settings"}}, env).value("ok", false);
          },
          kLimit);
    };
    if (c.route == Route::Forwarded) ASSERT_TRUE(start()) << app->error_text();
    const json before = ask({{"command", "get_settings"}}, env);
    ASSERT_EQ(before.value("ok", false), true) << before.dump();
    const std::string file_before = read_file(config / settings::kSettingsFileName);

    if (c.folder == Folder::Full) ASSERT_TRUE(mount.fill());
    if (c.folder == Folder::ReadOnly) {
      const bool local = c.route == Route::Local;
      ASSERT_TRUE(mount.make_read_only(local ? config / settings_sync::kOwnerLockFileName : std::filesystem::path(),
                                       root / "writable-lock"));
    }

    const json reply = ask(c.request, env);
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", c.error}})) << (app ? app->error_text() : "");
    EXPECT_EQ(read_file(config / settings::kSettingsFileName), file_before);
    EXPECT_EQ(ask({{"command", "get_settings"}}, env), before) << "the settings in force changed";

    if (c.route == Route::Forwarded && c.request != kNewerVersion) expect_previous_shortcut_in_force(*app, probe);
    if (c.request == kNewerVersion) {
      // The next start reads the file as it is: nothing is set aside, every setting is kept.
      if (app) {
        app.reset();
        std::filesystem::remove(config / settings_sync::kOwnerSocketFileName);
        ASSERT_TRUE(start()) << app->error_text();
      }
      EXPECT_EQ(ask({{"command", "get_settings"}}, env), before);
      EXPECT_FALSE(std::filesystem::exists(config / "settings.json.bak"));
      EXPECT_EQ(read_file(config / settings::kSettingsFileName), file_before);
    }
    app.reset();
  }
}

}  // namespace
}  // namespace kestro::testing
