#include "model_download/folder_lock.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "app/diagnostics.hpp"

namespace kestro::model_download {
namespace {

// How often a waiting download looks again; the holder's download takes seconds at the least.
constexpr std::chrono::milliseconds kRetry{100};

DownloadResult<app::UniqueFd> open_lock_file(const std::filesystem::path& path) {
  // Never through a link (the lock would keep nobody out of this folder), and without waiting should the
  // name be a pipe.
  app::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd) return std::unexpected(map_io(IoError::from_errno(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(map_io(IoError::from_errno(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(DownloadError::io(path.string() + ": not a regular file"));
  return fd;
}

// True when this call took the lock, false when another download holds it.
DownloadResult<bool> try_lock(const app::UniqueFd& fd) {
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(map_io(IoError::from_errno(errno)));
}

}  // namespace

FolderLock::~FolderLock() {
  if (file_) ::flock(file_.get(), LOCK_UN);
}

DownloadResult<FolderLock> lock_model_folder(const std::filesystem::path& dir, const std::atomic<bool>& cancel) {
  auto fd = open_lock_file(dir / kDownloadLockFileName);
  if (!fd) return std::unexpected(fd.error());
  for (bool waited = false;; waited = true) {
    auto taken = try_lock(*fd);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return FolderLock(std::move(*fd));
    if (!waited) {
      app::diagnostic_line("model download: ",
                           dir.string() + " is being downloaded by another process; waiting for it");
    }
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(DownloadError::cancelled());
    std::this_thread::sleep_for(kRetry);
  }
}

}  // namespace kestro::model_download
