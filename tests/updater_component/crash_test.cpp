/*
 * Exercises the Linux install and restart paths inside forked children. An Installation writes an
 * old 0.1.96 bundle and a 0.2.0 archive in a temporary folder. A step hook kills the child with
 * SIGKILL at each named install step, and the parent then compares tree snapshots of the bundle.
 * The restart tests run exec_installed_bundle in a child and read what the recorder program wrote
 * to the file named by KESTRO_TEST_RECORD.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "support/update_fixtures.hpp"
#include "support/updater_rig.hpp"
#include "updater/config.hpp"

namespace kestro::platform {
namespace {

using testing::read_file;
using testing::TempDir;

// The tests use this recorder both as a startable bundle program and, truncated, as one the system
// cannot start.
const std::string kRecorder = std::string(KESTRO_BINARY_DIR) + "/tests/kestro_restart_recorder";

// A bundle folder "Kestro" in its own parent, and the component options that install over it. Nothing
// here starts a thread, so the tests may fork.
struct Installation {
  TempDir apps;
  // The bundle sits one level below apps, so a test can scan that parent for leftover
  // ".kestro-update-" entries.
  std::filesystem::path bundle = apps / "Kestro";
  std::string archive;
  UpdateRelease release;
  SelfUpdateOptions options;
  testing::SigningKey key;

  explicit Installation(const std::filesystem::path& old_program = testing::some_elf_program(),
                        const std::filesystem::path& new_program = testing::some_elf_program()) {
    testing::write_bundle(bundle, "0.1.96", old_program);
    archive = testing::tar_gz(testing::bundle_entries("0.2.0", new_program));
    release.version = "0.2.0";
    options.pubkey = key.pubkey();
    options.current_version = "0.1.96";
    options.bundle_dir = bundle;
  }

  // Builds a new updater from the current options on each call, so a hook that was set on or
  // cleared from options before the call takes effect.
  std::unique_ptr<Updater> updater() const {
    auto builder = linux_self_update(options)->updater_builder();
    EXPECT_TRUE(builder) << builder.error();
    EXPECT_TRUE((*builder)->set_endpoints({"https://127.0.0.1/update/v1/stable/linux/x86_64/0.1.96"}));
    auto built = (*builder)->build();
    EXPECT_TRUE(built) << built.error();
    return std::move(*built);
  }

  Status install() const { return updater()->install(release, testing::archive_of(archive)); }
};

// Runs `body` in a forked child and returns its wait status.
template <class Body>
int in_child(Body body) {
  // Flushing every stdio stream before the fork keeps the child from holding a copy of output the
  // parent has not yet written.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    // _Exit skips atexit handlers and stdio flushing, so the child neither runs the test
    // framework's shutdown nor writes out copies of buffered output.
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(InstallCrash, AKillAtAnyStepLeavesTheWholeOldOrTheWholeNewBundle) {
  // The bundle a finished install leaves, for comparison.
  Installation reference;
  ASSERT_TRUE(reference.install());
  const auto new_bundle = testing::tree_snapshot(reference.bundle);

  // Each step gets a fresh Installation, so a crash in one iteration leaves nothing behind for the
  // next one.
  for (std::string_view step : kInstallSteps) {
    Installation installation;
    const auto old_bundle = testing::tree_snapshot(installation.bundle);
    installation.options.install_step_hook = [step](std::string_view now) {
      if (now == step) ::raise(SIGKILL);
    };
    // The updater is built in the parent. Only install runs in the child, where the hook raises
    // SIGKILL as soon as the component reports the chosen step.
    auto updater = installation.updater();
    const auto archive = testing::archive_of(installation.archive);
    const int status = in_child([&] { (void)updater->install(installation.release, archive); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;

    // A kill at "flush-parent" or "keep-previous" must already show the new bundle; a kill at any
    // other step must leave the old tree unchanged.
    const bool committed = step == "flush-parent" || step == "keep-previous";
    EXPECT_EQ(testing::tree_snapshot(installation.bundle), committed ? new_bundle : old_bundle) << step;

    // The next install starts clean from whatever the crash left.
    installation.options.install_step_hook = nullptr;
    // Repeating the install without the hook must produce the same new bundle and must leave no
    // temporary ".kestro-update-" entry in the parent folder.
    ASSERT_TRUE(installation.install()) << step;
    EXPECT_EQ(testing::tree_snapshot(installation.bundle), new_bundle) << step;
    for (const auto& entry : std::filesystem::directory_iterator(installation.apps.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".kestro-update-")) << step;
    }
  }
}

// Returns a fixed marker when the recorder never ran, so a failed expectation shows that marker
// instead of reading a missing file.
std::string recorded(const std::filesystem::path& record) {
  return std::filesystem::exists(record) ? read_file(record) : std::string("(nothing recorded)");
}

TEST(RestartExec, TheBundlesKestroRunsWithTheOriginalArgumentsAndOnlyTheStandardDescriptors) {
  Installation installation(kRecorder);
  const auto record = installation.apps / "record";
  installation.options.arguments = {"/original/kestro", "--some", "argument with spaces"};
  ::setenv("KESTRO_TEST_RECORD", record.c_str(), 1);
  const int status = in_child([&] {
    // A descriptor a library left open without close-on-exec.
    (void)::open("/dev/null", O_RDONLY);
    auto facility = linux_self_update(installation.options);
    (void)facility->updater_builder();
    facility->exec_installed_bundle();
  });
  ::unsetenv("KESTRO_TEST_RECORD");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The recorder writes one line per open descriptor and then one line per argument; "argument
  // with spaces" must arrive as a single argv entry.
  EXPECT_EQ(recorded(record), "fd 0\nfd 1\nfd 2\narg /original/kestro\narg --some\narg argument with spaces\n");
}

TEST(RestartExec, WhenTheNewVersionCannotStartThePreviousOneIsSwappedBackAndStarted) {
  TempDir programs;
  // An ELF file the system refuses to execute.
  const auto broken = programs / "broken";
  // Only the first 64 bytes of the recorder are kept, so the file begins like the recorder but
  // exec of it fails.
  testing::write_file(broken, read_file(kRecorder).substr(0, 64));
  ::chmod(broken.c_str(), 0755);

  // The old bundle runs the recorder and the new bundle gets the broken program.
  Installation installation(kRecorder, broken);
  const auto record = installation.apps / "record";
  installation.options.arguments = {"kestro"};
  const auto old_bundle = testing::tree_snapshot(installation.bundle);
  ::setenv("KESTRO_TEST_RECORD", record.c_str(), 1);
  const int status = in_child([&] {
    auto facility = linux_self_update(installation.options);
    auto builder = facility->updater_builder();
    (void)(*builder)->set_endpoints({"https://127.0.0.1/update"});
    auto updater = (*builder)->build();
    // Exit status 9 marks a failed install and differs from the statuses the test accepts.
    if (!(*updater)->install(installation.release, testing::archive_of(installation.archive))) std::_Exit(9);
    facility->exec_installed_bundle();
  });
  ::unsetenv("KESTRO_TEST_RECORD");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The record comes from the previous bundle's recorder, started after exec of the new version
  // failed, and the bundle tree equals its snapshot from before the install.
  EXPECT_EQ(recorded(record), "fd 0\nfd 1\nfd 2\narg kestro\n");
  EXPECT_EQ(testing::tree_snapshot(installation.bundle), old_bundle);
}

TEST(RestartExec, WhenNeitherVersionStartsTheProcessEndsWithStatusOne) {
  TempDir programs;
  const auto broken = programs / "broken";
  testing::write_file(broken, read_file(kRecorder).substr(0, 64));
  ::chmod(broken.c_str(), 0755);
  // The installed bundle holds the broken program, and no install runs first.
  Installation installation(broken);
  ::testing::internal::CaptureStderr();
  const int status = in_child([&] {
    auto facility = linux_self_update(installation.options);
    (void)facility->updater_builder();
    facility->exec_installed_bundle();
  });
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The message names the bundle's kestro program after "restart failed: exec ", followed by the
  // system's error text.
  EXPECT_TRUE(lines.starts_with("restart failed: exec " + (installation.bundle / "kestro").string() + ": ")) << "[" << lines << "]";
}

TEST(RestartExec, AProcessThatNeverUsedTheUpdaterLeavesTheExecToItsCaller) {
  Installation installation(kRecorder);
  const auto record = installation.apps / "record";
  ::setenv("KESTRO_TEST_RECORD", record.c_str(), 1);
  const int status = in_child([&] {
    // No updater_builder call was made, so exec_installed_bundle returns, the child's _Exit(7)
    // sets the status, and the recorder never runs.
    linux_self_update(installation.options)->exec_installed_bundle();
    std::_Exit(7);
  });
  ::unsetenv("KESTRO_TEST_RECORD");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace kestro::platform
