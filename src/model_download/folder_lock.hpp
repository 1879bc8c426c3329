#pragma once
// One download per model folder across processes: an exclusive advisory lock (flock, never fcntl record
// locks, which a process would lose on closing any descriptor of the file) on ".download.lock" in the
// folder, held from before the download touches a file there until its install record is written. The
// kernel lets go of it when the process ends, however it ends. A download that finds the lock held waits
// for it, and then finds what the other one installed.
//
// Removing a folder takes the same lock, without waiting, and deletes the lock file last, while it still
// holds it. So whoever takes the lock also makes sure that the folder still names the file it locked;
// when it does not (the folder was removed meanwhile), it starts again with the folder as it is now.

#include <filesystem>
#include <functional>

#include "app/unique_fd.hpp"
#include "model_download/cancel_signal.hpp"
#include "model_download/errors.hpp"

namespace kestro::model_download {

inline constexpr const char* kDownloadLockFileName = ".download.lock";

class FolderLock {
 public:
  FolderLock(FolderLock&&) = default;
  FolderLock& operator=(FolderLock&&) = default;
  // Lets go of the lock and closes the file. The file stays for a download that may be waiting on it,
  // unless the folder holds nothing else (a download that failed before it wrote anything): then the
  // folder goes with it.
  ~FolderLock();

 private:
  friend DownloadResult<FolderLock> lock_model_folder(const std::filesystem::path&, const CancelSignal&,
                                                      const std::function<void()>&);
  FolderLock(std::filesystem::path dir, app::UniqueFd file) : dir_(std::move(dir)), file_(std::move(file)) {}
  std::filesystem::path dir_;
  app::UniqueFd file_;
};

// Waits until this download holds the lock of the folder `dir`, making the folder (with its parents) and
// the lock file when they are missing. When another download holds it, one line on standard error says so
// ("model download: <dir> is being downloaded by another process; waiting for it") and `on_wait` is
// called, once; `cancel` is looked at between tries and ends the wait with `Cancelled`. A folder that
// cannot be made fails with `Io`; a lock file that cannot be opened or locked fails through `map_io`,
// naming the file.
DownloadResult<FolderLock> lock_model_folder(const std::filesystem::path& dir, const CancelSignal& cancel,
                                             const std::function<void()>& on_wait = {});

// Deletes the model folder `dir` with everything in it (a link at its place is removed as a link),
// holding its lock, which it takes without waiting: while a download holds it, nothing is deleted and
// the error reads "<dir> is being downloaded by another process". A missing folder counts as removed.
IoResult<void> remove_model_folder(const std::filesystem::path& dir);

}  // namespace kestro::model_download
