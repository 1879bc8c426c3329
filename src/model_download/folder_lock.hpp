#pragma once
// One download per model folder across processes: an exclusive advisory lock (flock, never fcntl record
// locks, which a process would lose on closing any descriptor of the file) on ".download.lock" in the
// folder, held from before the download touches a file there until its install record is written. The
// kernel lets go of it when the process ends, however it ends. A download that finds the lock held waits
// for it, and then finds what the other one installed.

#include <atomic>
#include <filesystem>

#include "app/unique_fd.hpp"
#include "model_download/errors.hpp"

namespace kestro::model_download {

inline constexpr const char* kDownloadLockFileName = ".download.lock";

class FolderLock {
 public:
  FolderLock(FolderLock&&) = default;
  FolderLock& operator=(FolderLock&&) = default;
  // Lets go of the lock and closes the file; the file stays (another download may be waiting on it).
  ~FolderLock();

 private:
  friend DownloadResult<FolderLock> lock_model_folder(const std::filesystem::path&, const std::atomic<bool>&);
  explicit FolderLock(app::UniqueFd file) : file_(std::move(file)) {}
  app::UniqueFd file_;
};

// Waits until this download holds the lock of `dir`, an existing folder, creating the lock file when it is
// missing. When another download holds it, one line on standard error says so ("model download: <dir> is
// being downloaded by another process; waiting for it"); `cancel` is looked at between tries and ends the
// wait with `Cancelled`. A lock file that cannot be opened or locked fails through `map_io`.
DownloadResult<FolderLock> lock_model_folder(const std::filesystem::path& dir, const std::atomic<bool>& cancel);

}  // namespace kestro::model_download
