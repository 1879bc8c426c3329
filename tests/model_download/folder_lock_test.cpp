#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "model_download/folder_lock.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;

// Within one process the lock keeps two downloads of a folder apart as well (each opens the file anew);
// other processes are the end-to-end test's.
TEST(FolderLock, ASecondDownloadWaitsForTheFirstUntilCancelledOrLetIn) {
  testing::TempDir dir;
  std::atomic<bool> no_cancel{false};
  std::optional<DownloadResult<FolderLock>> first(lock_model_folder(dir.path(), no_cancel));
  ASSERT_TRUE(*first) << (*first).error().display();
  EXPECT_TRUE(fs::is_regular_file(dir / kDownloadLockFileName));

  std::atomic<bool> cancel{true};
  ::testing::internal::CaptureStderr();
  auto cancelled = lock_model_folder(dir.path(), cancel);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled: cancelled");
  EXPECT_EQ(said,
            "model download: " + dir.path().string() + " is being downloaded by another process; waiting for it\n");

  auto second = std::async(std::launch::async, [&] { return lock_model_folder(dir.path(), no_cancel); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "let in while held";
  first.reset();
  ASSERT_EQ(second.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(fs::is_regular_file(dir / kDownloadLockFileName)) << "the file stays for the next download";
}

TEST(FolderLock, ALockFileThatIsNoPlainFileFails) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  std::atomic<bool> no_cancel{false};
  fs::create_directory(dir / kDownloadLockFileName);
  auto folder = lock_model_folder(dir.path(), no_cancel);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, DownloadErrorKind::Io);

  fs::remove(dir / kDownloadLockFileName);
  fs::create_symlink(elsewhere / "lock", dir / kDownloadLockFileName);
  auto linked = lock_model_folder(dir.path(), no_cancel);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, DownloadErrorKind::Io);
  EXPECT_FALSE(fs::exists(elsewhere / "lock"));
}

}  // namespace
}  // namespace kestro::model_download
