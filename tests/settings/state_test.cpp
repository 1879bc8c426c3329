/*
 * Tests the on-disk side of settings. Loading gives defaults and moves a bad file aside:
 * unreadable or invalid files go to .corrupt, and newer schema versions go to .bak. Otherwise it
 * never writes. atomic_write goes through a per-process hidden temporary and a rename.
 * save_settings_file recreates a missing private folder. repair_active_model_id writes only on a
 * change. snapshot never waits on a change being stored. A poisoned lock aborts. settings_path
 * honours the config-directory override. Forked writers killed mid-save must never leave a torn
 * file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/headless_app.hpp"
#include "settings/state.hpp"
#include "support/temp_dir.hpp"

namespace kestro::settings {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Which side file a load is expected to leave: none (the file stays in place), a .corrupt copy, or
// a .bak copy.
enum class Quarantine { None, Corrupt, Bak };

TEST(SettingsLoad, QuarantineTable) {
  struct Case {
    std::string name;
    std::string contents;
    Quarantine quarantine;
    bool loads_language_fr = false;
  };
  // 200,000 opening brackets, far past any nesting limit; the table expects this text to be set
  // aside as corrupt.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Trailing bytes (even after a NUL), a byte-order mark, or a version that is text, 2.0 or
  // negative all count as corrupt. A newer version goes to .bak even with a bad section, so the
  // version is judged before the members. That judgement sees only the low 32 bits: 4294967298
  // counts as 2, while 4294967297 counts as 1 and then fails the full read as out of range. A
  // duplicate member resolves to its later value.
  const Case cases[] = {
      {"empty file", "", Quarantine::Corrupt},
      {"a list", "[]", Quarantine::Corrupt},
      {"text after the value", R"({"dictation":{"language":"fr"}} x)", Quarantine::Corrupt},
      {"a NUL byte and more after the value", std::string(R"({"dictation":{"language":"fr"}})") + '\0' + "x",
       Quarantine::Corrupt},
      {"two values", "{} {}", Quarantine::Corrupt},
      {"not json", "settings", Quarantine::Corrupt},
      {"byte-order mark", "\xEF\xBB\xBF{}", Quarantine::Corrupt},
      {"nested past the depth limit", deep, Quarantine::Corrupt},
      {"newer version", R"({"schemaVersion":2,"dictation":{"language":"fr"}})", Quarantine::Bak},
      {"newer version with a bad section", R"({"schemaVersion":2,"general":7})", Quarantine::Bak},
      {"version whose low 32 bits are 2", R"({"schemaVersion":4294967298})", Quarantine::Bak},
      {"version whose low 32 bits are 1", R"({"schemaVersion":4294967297})", Quarantine::Corrupt},
      {"version as text", R"({"schemaVersion":"2"})", Quarantine::Corrupt},
      {"version as 2.0", R"({"schemaVersion":2.0})", Quarantine::Corrupt},
      {"version -1", R"({"schemaVersion":-1})", Quarantine::Corrupt},
      {"version -0", R"({"schemaVersion":-0})", Quarantine::Corrupt},
      {"wrong member type", R"({"general":{"launchAtLogin":"yes"}})", Quarantine::Corrupt},
      {"version absent", R"({"dictation":{"language":"fr"}})", Quarantine::None, true},
      {"version 0", R"({"schemaVersion":0,"dictation":{"language":"fr"}})", Quarantine::None, true},
      {"version 1", R"({"schemaVersion":1,"dictation":{"language":"fr"}})", Quarantine::None, true},
      {"duplicate member, the later counts", R"({"dictation":{"language":"de","language":"fr"}})",
       Quarantine::None, true},
  };
  // Each case gets its own directory. A corrupt copy must hold the original bytes exactly, and a
  // file that loads is left byte-for-byte unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    write_file(path, c.contents);
    auto state = SettingsState::load(path);
    Settings loaded = state.snapshot();
    EXPECT_EQ(loaded.dictation.language, c.loads_language_fr ? "fr" : "en");
    EXPECT_EQ(fs::exists(path), c.quarantine == Quarantine::None);
    EXPECT_EQ(fs::exists(dir / "settings.json.corrupt"), c.quarantine == Quarantine::Corrupt);
    EXPECT_EQ(fs::exists(dir / "settings.json.bak"), c.quarantine == Quarantine::Bak);
    if (c.quarantine == Quarantine::Corrupt) EXPECT_EQ(read_file(dir / "settings.json.corrupt"), c.contents);
    if (c.quarantine == Quarantine::None) EXPECT_EQ(read_file(path), c.contents) << "load never writes";
  }
}

// No file and no folder is created; defaults come purely from memory.
TEST(SettingsLoad, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  auto state = SettingsState::load(dir / "settings.json");
  EXPECT_EQ(state.snapshot(), Settings{});
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A directory at the settings path gives defaults but is not renamed aside.
TEST(SettingsLoad, DirectoryAtThePathStaysInPlace) {
  TempDir dir;
  fs::create_directory(dir / "settings.json");
  auto state = SettingsState::load(dir / "settings.json");
  EXPECT_EQ(state.snapshot(), Settings{});
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.corrupt"));
}

// The rename moves the link itself, so the .corrupt entry is the symlink and the settings name
// becomes free for a later save.
TEST(SettingsLoad, UnreadableFileIsSetAsideSoASaveCannotDestroyIt) {
  // A link that points at itself exists but cannot be opened (ELOOP), as root too.
  TempDir dir;
  fs::create_symlink("settings.json", dir / "settings.json");
  auto state = SettingsState::load(dir / "settings.json");
  EXPECT_EQ(state.snapshot(), Settings{});
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json.corrupt"));
  EXPECT_FALSE(fs::is_symlink(dir / "settings.json"));
}

// The dock and menu bar rules change only the in-memory record; the file's bytes stay as they
// were.
TEST(SettingsLoad, InvariantsAreForcedInMemoryButTheFileKeepsItsValues) {
  TempDir dir;
  const std::string contents = R"({"general":{"showInMenuBar":false,"showInDock":true}})";
  write_file(dir / "settings.json", contents);
  auto state = SettingsState::load(dir / "settings.json");
  EXPECT_TRUE(state.snapshot().general.show_in_menu_bar);
  EXPECT_FALSE(state.snapshot().general.show_in_dock);
  EXPECT_EQ(read_file(dir / "settings.json"), contents);
}

// An older .corrupt copy is overwritten, so only the latest bad file is kept.
TEST(SettingsLoad, AnExistingCorruptCopyIsReplaced) {
  TempDir dir;
  write_file(dir / "settings.json.corrupt", "old");
  write_file(dir / "settings.json", "new garbage");
  (void)SettingsState::load(dir / "settings.json");
  EXPECT_EQ(read_file(dir / "settings.json.corrupt"), "new garbage");
}

// The single entry left in the folder proves the temporary was renamed away rather than left
// behind.
TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, "old");
  ASSERT_TRUE(atomic_write(path, "new contents"));
  EXPECT_EQ(read_file(path), "new contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The temporary is a dot-prefixed sibling in the same folder, suffixed with the pid, so concurrent
// processes never share one. A bare name gets "./", and a path ending in a slash falls back to
// "settings.json".
TEST(AtomicWrite, TemporaryNameCarriesTheProcessId) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(temporary_path_for("/a/b/settings.json"), fs::path("/a/b/.settings.json.tmp." + pid));
  EXPECT_EQ(temporary_path_for("settings.json"), fs::path("./.settings.json.tmp." + pid));
  EXPECT_EQ(temporary_path_for("/a/b/"), fs::path("/a/b/.settings.json.tmp." + pid));
}

TEST(AtomicWrite, DoesNotFollowAPlantedLinkOrReuseAStaleTemporary) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const fs::path victim = dir / "victim";
  write_file(victim, "precious");
  // A link already sitting at the temporary name must not be followed; the write has to create a
  // fresh file and rename it into place.
  fs::create_symlink(victim, temporary_path_for(path));
  ASSERT_TRUE(atomic_write(path, "{}"));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_FALSE(fs::is_symlink(path));
}

TEST(AtomicWrite, ReadOnlyDirectoryFailsAndLeavesTheFileAlone) {
  // Root ignores permission bits, so the read-only folder would not make the write fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  write_file(dir / "settings.json", "old");
  ::chmod(dir.path().c_str(), 0500);
  auto written = atomic_write(dir / "settings.json", "new");
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(written);
  // The error is the bare system message, with no prefix added by atomic_write.
  EXPECT_EQ(written.error(), "Permission denied");
  EXPECT_EQ(read_file(dir / "settings.json"), "old");
}

// A rename over a non-empty directory fails, and the temporary that was already written must then
// be deleted.
TEST(AtomicWrite, FailedRenameRemovesTheTemporary) {
  TempDir dir;
  // A non-empty directory at the path makes the final rename fail.
  fs::create_directories(dir / "settings.json" / "inside");
  auto written = atomic_write(dir / "settings.json", "new");
  ASSERT_FALSE(written);
  EXPECT_FALSE(fs::exists(temporary_path_for(dir / "settings.json")));
}

// The folder taken away under the running owner: the next save makes it again, private, and writes the
// settings; a folder that cannot be made is the write's own failure.
TEST(SaveSettingsFile, PutsAFolderThatIsGoneBack) {
  // The missing parents are created, and the immediate parent gets owner-only permissions (0700).
  // A parent that is a regular file fails with the "write settings: " prefix.
  TempDir dir;
  Settings record;
  record.general.onboarding_resume_step = 4;
  const fs::path path = dir / "config" / "nested" / "settings.json";
  ASSERT_TRUE(save_settings_file(path, record));
  EXPECT_EQ(SettingsState::load(path).snapshot(), record);
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  write_file(dir / "plain", "a file, not a folder");
  auto refused = save_settings_file(dir / "plain" / "config" / "settings.json", record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write settings: Not a directory");
}

// The first repair stores the id, writes the file and returns the new record. Deleting the file
// before the second call proves that an unchanged id writes nothing and returns an empty optional.
TEST(RepairActiveModelId, WritesOnlyOnAChange) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  auto state = SettingsState::load(path);
  auto first = state.repair_active_model_id("parakeet-tdt-0.6b-v3-int8");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->dictation.active_model_id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(state.snapshot().dictation.active_model_id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(SettingsState::load(path).snapshot(), **first);

  fs::remove(path);
  auto again = state.repair_active_model_id("parakeet-tdt-0.6b-v3-int8");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  EXPECT_FALSE(fs::exists(path)) << "nothing is written when the id is already stored";
}

// A non-empty directory at the path makes the write fail. The in-memory id stays unset, so memory
// changes only after the file is stored.
TEST(RepairActiveModelId, WriteFailureKeepsMemory) {
  TempDir dir;
  fs::create_directories(dir / "settings.json" / "inside");
  SettingsState state(dir / "settings.json", Settings{});
  auto repaired = state.repair_active_model_id("x");
  ASSERT_FALSE(repaired);
  EXPECT_TRUE(repaired.error().starts_with("write settings: ")) << repaired.error();
  EXPECT_EQ(state.snapshot().dictation.active_model_id, std::nullopt);
}

TEST(SettingsSnapshot, AChangeBeingStoredNeitherHoldsUpASnapshotNorShowsBeforeItIsStored) {
  // A change holds the settings lock while it writes the file, which can take seconds on a busy disk.
  SettingsState state("unused", Settings{});
  std::promise<void> written;
  std::promise<void> release;
  std::thread change([&, stored = release.get_future()] {
    auto guard = state.lock();
    guard->dictation.language = "de";
    written.set_value();
    // The guard stays alive until release is set, so the change is still unfinished while the
    // snapshot runs.
    stored.wait();
  });
  written.get_future().wait();
  auto reading = std::async(std::launch::async, [&] { return state.snapshot(); });
  // The one-minute bound turns a blocking snapshot into a test failure instead of a hang.
  const bool answered = reading.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  // Release comes before the assertions, so the changing thread always ends and the join cannot
  // block.
  release.set_value();
  change.join();
  ASSERT_TRUE(answered) << "the snapshot waited for the change";
  EXPECT_EQ(reading.get().dictation.language, "en") << "the change is not in force before it is stored";
  // Once the guard is gone, the change shows in snapshots.
  EXPECT_EQ(state.snapshot().dictation.language, "de");
}

// An exception thrown while the guard is held poisons the state, and the next snapshot ends the
// process with the given message. EXPECT_DEATH runs this block in a child process.
TEST(SettingsPoison, APoisonedLockStopsTheProgram) {
  EXPECT_DEATH(
      {
        SettingsState state("unused", Settings{});
        try {
          auto guard = state.lock();
          throw std::runtime_error("failure while holding the settings lock");
        } catch (const std::runtime_error&) {
        }
        (void)state.snapshot();
      },
      "settings mutex poisoned");
}

// Saves and restores the override variable, so one test's setting cannot leak into the others.
class SettingsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("KESTRO_CONFIG_DIR")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("KESTRO_CONFIG_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("KESTRO_CONFIG_DIR");
    }
  }
  std::optional<std::string> saved_;
};

// The override folder is made with all its parents, and both new levels get 0700. The app's own
// config folder is never touched.
TEST_F(SettingsPathTest, OverrideIsCreatedWithItsParents) {
  TempDir dir;
  const fs::path configured = dir / "a" / "b";
  ::setenv("KESTRO_CONFIG_DIR", configured.c_str(), 1);
  app::HeadlessApp app({.dirs = {dir / "unused-config", dir / "unused-data"}});
  auto path = settings_path(app);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, configured / "settings.json");
  EXPECT_TRUE(fs::is_directory(configured));
  EXPECT_FALSE(fs::exists(dir / "unused-config"));
  // Private to the user, so that nobody else can plant files or a listener in it.
  for (const fs::path& made : {configured, configured.parent_path()}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
}

// An empty override gives a relative "settings.json" and creates nothing.
TEST_F(SettingsPathTest, EmptyOverrideMeansTheWorkingDirectory) {
  ::setenv("KESTRO_CONFIG_DIR", "", 1);
  TempDir dir;
  app::HeadlessApp app({.dirs = {dir / "unused", dir / "unused"}});
  EXPECT_EQ(settings_path(app).value(), fs::path("settings.json"));
  EXPECT_FALSE(fs::exists(dir / "unused"));
}

// Without the override, the app's config folder is used and created.
TEST_F(SettingsPathTest, WithoutOverrideTheShellDirectoryIsUsed) {
  ::unsetenv("KESTRO_CONFIG_DIR");
  TempDir dir;
  app::HeadlessApp app({.dirs = {dir / "config", dir / "data"}});
  EXPECT_EQ(settings_path(app).value(), dir / "config" / "settings.json");
  EXPECT_TRUE(fs::is_directory(dir / "config"));
}

// A path that runs through a regular file cannot be made, and the error carries the "create config
// dir: " prefix.
TEST_F(SettingsPathTest, UncreatableDirectoryIsReported) {
  TempDir dir;
  write_file(dir / "file", "");
  ::setenv("KESTRO_CONFIG_DIR", (dir / "file" / "sub").c_str(), 1);
  app::HeadlessApp app({.dirs = {dir / "c", dir / "d"}});
  auto path = settings_path(app);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("create config dir: ")) << path.error();
}

// Children save in a loop and are killed at random moments; whatever survives must load as a valid
// record, never as a torn file.
TEST(SettingsCrashSafety, KilledWritersNeverLeaveATornFile) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // A fixed seed makes the sequence of kill delays the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves forever with a changing step. The 2000-word vocabulary makes each file
    // large, so a kill is more likely to land during a write.
    if (child == 0) {
      Settings record;
      // Only SIGKILL ends the child; it never returns into the test body.
      record.text.custom_vocabulary.assign(2000, "word");
      for (std::uint32_t i = 0;; ++i) {
        record.general.onboarding_resume_step = i;
        (void)save_settings_file(path, record);
      }
    }
    ::usleep(std::uniform_int_distribution<int>(500, 20000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An early kill may come before the first file exists, and that round is skipped.
    if (!fs::exists(path)) continue;
    auto state = SettingsState::load(path);
    // A load with no .corrupt copy and the full vocabulary shows the surviving file is a complete
    // earlier save.
    EXPECT_FALSE(fs::exists(dir / "settings.json.corrupt")) << "round " << round;
    EXPECT_EQ(state.snapshot().text.custom_vocabulary.size(), 2000u);
  }
}

}  // namespace
}  // namespace kestro::settings
