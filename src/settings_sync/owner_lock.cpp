#include "settings_sync/owner_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "app/paths.hpp"

namespace kestro::settings_sync {

Result<UniqueFd> open_lock_file(const std::filesystem::path& dir) {
  const auto path = dir / kOwnerLockFileName;
  // Never through a link: the lock would be taken on some file elsewhere, which keeps nobody out of this
  // folder. Without waiting, should the name be a pipe.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return fail("open settings owner lock", errno_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail("open settings owner lock", errno_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("open settings owner lock", "not a regular file");
  return fd;
}

Result<SettingsOwnerLock> SettingsOwnerLock::acquire(const std::filesystem::path& dir) {
  if (auto created = app::create_private_dir_all(dir); !created) {
    return fail("create settings owner directory", created.error());
  }
  auto file = open_lock_file(dir);
  KESTRO_TRY(file);
  int rc;
  do {
    rc = ::flock(file->get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("lock settings owner", errno_text(errno));
  return SettingsOwnerLock(std::move(*file));
}

Result<std::variant<SettingsOwnerLock, SettingsOwnerLock::Held>> SettingsOwnerLock::try_acquire(
    const std::filesystem::path& dir) {
  auto file = open_lock_file(dir);
  KESTRO_TRY(file);
  int rc;
  do {
    rc = ::flock(file->get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return SettingsOwnerLock(std::move(*file));
  if (errno == EWOULDBLOCK) return Held{};
  return fail("lock settings owner", errno_text(errno));
}

bool SettingsOwnerLock::holds_file_in(const std::filesystem::path& dir) const {
  struct stat held {};
  struct stat named {};
  if (!file_ || ::fstat(file_.get(), &held) != 0) return false;
  if (::lstat((dir / kOwnerLockFileName).c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

SettingsOwnerLock::~SettingsOwnerLock() {
  if (file_) ::flock(file_.get(), LOCK_UN);
}

}  // namespace kestro::settings_sync
