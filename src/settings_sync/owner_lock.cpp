#include "settings_sync/owner_lock.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

namespace {

// FNV-1a, 64 bits: the name only has to tell folders apart (whoever listens under it is checked to be
// this user), and every start of a headless host reckons it, so it costs no cryptographic library.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t basis) {
  std::uint64_t hash = basis;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string owner_abstract_name(const std::filesystem::path& dir) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(dir.empty() ? std::filesystem::path(".") : dir, ec);
  if (ec) resolved = dir;
  const std::string key = std::to_string(::geteuid()) + '\0' + resolved.native();
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(key, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(fnv1a(key, 0x84222325cbf29ce4ULL)));
  return std::string(app::kBundleIdentifier) + "/settings-owner/" + hex;
}

std::optional<LockHolder> lock_holder(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat((dir / kOwnerLockFileName).c_str(), &info) != 0) return std::nullopt;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; waiters follow with "->" and are not holders.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind;
    if (kind != "FLOCK") continue;
    fields >> mode >> access >> pid >> file;
    if (file != device) continue;
    return platform::process_info(pid);
  }
  return std::nullopt;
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

Result<SettingsOwnerLock> SettingsOwnerLock::take_over(const std::filesystem::path& dir, int fd) {
  SettingsOwnerLock lock{UniqueFd(fd)};
  if (!lock.holds_file_in(dir)) return fail("take over settings owner lock", "not the lock file of " + dir.string());
  // Granted at once through the descriptor that holds it, refused through any other.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("take over settings owner lock", errno_text(errno));
  return lock;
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
