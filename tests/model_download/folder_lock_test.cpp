#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>

#include "model_download/cancel_signal.hpp"
#include "model_download/folder_lock.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;

std::string waiting_line(const fs::path& dir) {
  return "model download: " + dir.string() + " is being downloaded by another process; waiting for it\n";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Within one process the lock keeps two downloads of a folder apart as well (each opens the file anew);
// other processes are the end-to-end test's.
TEST(FolderLock, ASecondDownloadWaitsForTheFirstUntilCancelledOrLetIn) {
  testing::TempDir root;
  const fs::path dir = root / "model";
  std::atomic<bool> no_cancel{false};
  std::optional<DownloadResult<FolderLock>> first(lock_model_folder(dir, no_cancel));
  ASSERT_TRUE(*first) << (*first).error().display();
  EXPECT_TRUE(fs::is_regular_file(dir / kDownloadLockFileName)) << "the folder is made with its lock file";
  write_text(dir / "encoder.onnx.part", "half");

  std::atomic<bool> cancel{true};
  int waits = 0;
  ::testing::internal::CaptureStderr();
  auto cancelled = lock_model_folder(dir, cancel, [&] { ++waits; });
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled: cancelled");
  EXPECT_EQ(said, waiting_line(dir));
  EXPECT_EQ(waits, 1);

  std::atomic<int> second_waits{0};
  auto second = std::async(std::launch::async, [&] { return lock_model_folder(dir, no_cancel, [&] { ++second_waits; }); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "let in while held";
  EXPECT_EQ(second_waits.load(), 1) << "told once that it waits, however long";
  first.reset();
  ASSERT_EQ(second.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(fs::is_regular_file(dir / kDownloadLockFileName)) << "the file stays for the next download";
  EXPECT_TRUE(fs::is_regular_file(dir / "encoder.onnx.part"));
}

// A cancel asked for by another process (a headless host's cancel command) ends the wait as well.
TEST(FolderLock, ACancelRequestedElsewhereEndsTheWait) {
  testing::TempDir root;
  const fs::path dir = root / "model";
  const fs::path request = root / kSpeechCancelRequestFileName;
  std::atomic<bool> no_cancel{false};
  ASSERT_TRUE(request_cancel(request));  // an earlier request is no cancel of downloads that begin after it
  auto first = lock_model_folder(dir, no_cancel);
  ASSERT_TRUE(first);

  const CancelSignal signal(no_cancel, request);
  std::promise<void> waiting;
  ::testing::internal::CaptureStderr();
  auto second = std::async(std::launch::async, [&] { return lock_model_folder(dir, signal, [&] { waiting.set_value(); }); });
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(request_cancel(request));
  ASSERT_EQ(second.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  auto cancelled = second.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled: cancelled");
}

TEST(FolderLock, ALockFileThatIsNoPlainFileFailsNamingIt) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  std::atomic<bool> no_cancel{false};
  fs::create_directory(dir / kDownloadLockFileName);
  auto folder = lock_model_folder(dir.path(), no_cancel);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, DownloadErrorKind::Io);
  EXPECT_NE(folder.error().display().find((dir / kDownloadLockFileName).string()), std::string::npos)
      << folder.error().display();

  fs::remove(dir / kDownloadLockFileName);
  fs::create_symlink(elsewhere / "lock", dir / kDownloadLockFileName);
  auto linked = lock_model_folder(dir.path(), no_cancel);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, DownloadErrorKind::Io);
  EXPECT_NE(linked.error().display().find((dir / kDownloadLockFileName).string()), std::string::npos)
      << linked.error().display();
  EXPECT_FALSE(fs::exists(elsewhere / "lock"));
}

// A download that failed before it wrote anything leaves no folder behind; one that wrote a file does.
TEST(FolderLock, AFolderWithNothingButItsLockGoesWithIt) {
  testing::TempDir root;
  std::atomic<bool> no_cancel{false};
  {
    auto empty = lock_model_folder(root / "empty", no_cancel);
    ASSERT_TRUE(empty);
  }
  EXPECT_FALSE(fs::exists(root / "empty"));
  {
    auto written = lock_model_folder(root / "written", no_cancel);
    ASSERT_TRUE(written);
    write_text(root / "written" / "encoder.onnx.part", "half");
  }
  EXPECT_TRUE(fs::is_regular_file(root / "written" / "encoder.onnx.part"));
  EXPECT_TRUE(fs::is_regular_file(root / "written" / kDownloadLockFileName));
}

TEST(FolderLock, RemovalIsRefusedWhileADownloadHoldsTheFolder) {
  testing::TempDir root;
  const fs::path dir = root / "model";
  std::atomic<bool> no_cancel{false};
  std::optional<DownloadResult<FolderLock>> held(lock_model_folder(dir, no_cancel));
  ASSERT_TRUE(*held);
  write_text(dir / "encoder.onnx.part", "half");

  auto refused = remove_model_folder(dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, dir.string() + " is being downloaded by another process");
  EXPECT_TRUE(fs::is_regular_file(dir / "encoder.onnx.part")) << "nothing deleted while held";

  held.reset();
  ASSERT_TRUE(remove_model_folder(dir)) << "removed once let go";
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(remove_model_folder(dir)) << "a missing folder counts as removed";
}

// The lock a waiting download was after can go with its folder (the holder left it empty, or a removal
// took it); the waiting one then makes the folder again and holds the lock of the file that is there.
TEST(FolderLock, AWaiterWhoseFolderWasRemovedStartsAgainWithTheFolderAsItIsNow) {
  testing::TempDir root;
  const fs::path dir = root / "model";
  std::atomic<bool> no_cancel{false};
  std::optional<DownloadResult<FolderLock>> first(lock_model_folder(dir, no_cancel));
  ASSERT_TRUE(*first);

  std::promise<void> waiting;
  ::testing::internal::CaptureStderr();
  auto second = std::async(std::launch::async, [&] { return lock_model_folder(dir, no_cancel, [&] { waiting.set_value(); }); });
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  first.reset();  // nothing but the lock in it: the folder goes
  ASSERT_EQ(second.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  auto lock = second.get();
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_TRUE(fs::is_regular_file(dir / kDownloadLockFileName));
  // The lock held is the one named in the folder: a removal is refused.
  auto refused = remove_model_folder(dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, dir.string() + " is being downloaded by another process");
}

}  // namespace
}  // namespace kestro::model_download
