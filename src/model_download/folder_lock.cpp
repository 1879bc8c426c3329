#include "model_download/folder_lock.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/diagnostics.hpp"

namespace kestro::model_download {
namespace fs = std::filesystem;
namespace {

// How often a waiting download looks again; the holder's download takes seconds at the least.
constexpr std::chrono::milliseconds kRetry{100};

IoError io_error_at(const fs::path& path, int error) {
  IoError io = IoError::from_errno(error);
  io.message = path.string() + ": " + io.message;
  return io;
}

// The lock file in the folder open as `dir`, made when missing. Never through a link (the lock would keep
// nobody out of this folder), and without waiting should the name be a pipe.
IoResult<app::UniqueFd> open_lock_file(int dir, const fs::path& path) {
  app::UniqueFd fd(::openat(dir, kDownloadLockFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd) return std::unexpected(io_error_at(path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(io_error_at(path, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::custom(IoError::Kind::Other, path.string() + ": not a regular file"));
  return fd;
}

// True when this call took the lock, false when another holds it.
IoResult<bool> try_lock(const app::UniqueFd& fd, const fs::path& path) {
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(io_error_at(path, errno));
}

// Whether the folder open as `dir` still names the lock file open as `file` (not after a removal).
bool names_locked_file(int dir, const app::UniqueFd& file) {
  struct stat held {};
  struct stat named {};
  if (::fstat(file.get(), &held) != 0) return false;
  if (::fstatat(dir, kDownloadLockFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Whether the folder holds nothing but its lock file.
bool only_the_lock_in(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kDownloadLockFileName) return false;
  }
  return !ec;
}

// Removes the folder whose lock is held: its content, the lock file, and the folder itself. A folder that
// a new download has begun in since the lock file went (it has a lock file of its own) is left to it.
IoResult<void> remove_locked_folder(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kDownloadLockFileName) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);  // removes a link as a link and follows none inside
    if (removed && removed != std::errc::no_such_file_or_directory) {
      return std::unexpected(IoError::from_error_code(removed));
    }
  }
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  if (::unlink((dir / kDownloadLockFileName).c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(IoError::from_errno(errno));
  }
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// The folder opened without following a link at its place.
app::UniqueFd open_folder(const fs::path& dir) {
  return app::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

FolderLock::~FolderLock() {
  if (!file_) return;
  // Still held here: a download that waits for it finds the folder gone once it has the lock, and starts
  // again with a folder of its own.
  if (only_the_lock_in(dir_)) (void)remove_locked_folder(dir_);
  ::flock(file_.get(), LOCK_UN);
}

DownloadResult<FolderLock> lock_model_folder(const fs::path& dir, const CancelSignal& cancel,
                                             const std::function<void()>& on_wait) {
  const fs::path path = dir / kDownloadLockFileName;
  for (bool waited = false;;) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(DownloadError::io(IoError::from_error_code(ec).message));
    app::UniqueFd folder = open_folder(dir);
    // Removed again since it was made: make it again.
    if (!folder && errno == ENOENT) continue;
    if (!folder) return std::unexpected(map_io(io_error_at(dir, errno)));
    auto fd = open_lock_file(folder.get(), path);
    if (!fd && fd.error().os_error == ENOENT) continue;
    if (!fd) return std::unexpected(map_io(fd.error()));
    auto taken = try_lock(*fd, path);
    if (!taken) return std::unexpected(map_io(taken.error()));
    if (*taken && names_locked_file(folder.get(), *fd)) return FolderLock(dir, std::move(*fd));
    if (*taken) continue;
    if (!waited) {
      app::diagnostic_line("model download: ",
                           dir.string() + " is being downloaded by another process; waiting for it");
      if (on_wait) on_wait();
      waited = true;
    }
    if (cancel.requested()) return std::unexpected(DownloadError::cancelled());
    std::this_thread::sleep_for(kRetry);
  }
}

IoResult<void> remove_model_folder(const fs::path& dir) {
  for (;;) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(IoError::from_errno(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
      if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
      return {};
    }
    app::UniqueFd folder = open_folder(dir);
    if (!folder && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) continue;  // changed meanwhile
    if (!folder) return std::unexpected(io_error_at(dir, errno));
    const fs::path path = dir / kDownloadLockFileName;
    auto fd = open_lock_file(folder.get(), path);
    if (!fd && fd.error().os_error == ENOENT) continue;
    if (!fd) return std::unexpected(fd.error());
    auto taken = try_lock(*fd, path);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) {
      return std::unexpected(IoError::custom(IoError::Kind::Other, dir.string() + " is being downloaded by another process"));
    }
    if (!names_locked_file(folder.get(), *fd)) continue;
    return remove_locked_folder(dir);
  }
}

}  // namespace kestro::model_download
