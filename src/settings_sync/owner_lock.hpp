#pragma once
// The settings-owner lock: an exclusive advisory lock (flock, never fcntl record locks, which a process
// would lose on closing any descriptor of the file) on "settings.owner.lock" in the configuration
// directory. The desktop application waits for it at start-up and holds it for its life; the headless host
// only tries it, and holds it while it runs a shared-state command itself.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/result.hpp"
#include "platform/process_info.hpp"
#include "settings_sync/socket.hpp"

namespace kestro::settings_sync {

inline constexpr const char* kOwnerLockFileName = "settings.owner.lock";
inline constexpr const char* kOwnerSocketFileName = "settings.owner.sock";

// Opens (creating when missing, mode 0600, never truncating) the lock file in `dir`:
// "open settings owner lock: " + cause. The file is only ever locked; a file that other users could open
// would let them hold the lock and stall the desktop application's start-up. A link is never followed,
// and a name that is not a regular file fails ("not a regular file" for what opens).
Result<UniqueFd> open_lock_file(const std::filesystem::path& dir);

// The name, in the abstract socket namespace, on which the owner of `dir` serves besides its socket file:
// it belongs to this user and to the folder as the path names it once resolved. While the folder or the
// socket file is gone (and before the owner has put them back), clients still find the owner by it and
// never take the lock of a new file beside a running owner.
std::string owner_abstract_name(const std::filesystem::path& dir);

// The process that holds the lock on the lock file in `dir`, or none when the system does not say.
using LockHolder = platform::ProcessInfo;
std::optional<LockHolder> lock_holder(const std::filesystem::path& dir);

class SettingsOwnerLock {
 public:
  // Creates the directory ("create settings owner directory: "), opens the lock file and waits until
  // this process holds the lock ("lock settings owner: ").
  static Result<SettingsOwnerLock> acquire(const std::filesystem::path& dir);

  // One attempt without waiting: the lock, `Held` when another process holds it, or the error text.
  struct Held {};
  static Result<std::variant<SettingsOwnerLock, Held>> try_acquire(const std::filesystem::path& dir);

  // The lock that the program this one replaced in place held on `dir`'s lock file, as descriptor `fd`:
  // taken over when the descriptor still holds it on the file the folder names ("take over settings owner
  // lock: " + why not otherwise, the descriptor then closed).
  static Result<SettingsOwnerLock> take_over(const std::filesystem::path& dir, int fd);

  SettingsOwnerLock(SettingsOwnerLock&&) = default;
  SettingsOwnerLock& operator=(SettingsOwnerLock&&) = default;
  // Releases the lock (a failure is ignored) and closes the file.
  ~SettingsOwnerLock();

  // Whether the lock file in `dir` is still the file this lock is held on (not when it was removed or
  // replaced: a lock on a file that no longer has a name keeps nobody out).
  bool holds_file_in(const std::filesystem::path& dir) const;
  // The descriptor the lock is held through, for a restart in place that hands it over.
  int descriptor() const { return file_.get(); }

 private:
  explicit SettingsOwnerLock(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
};

}  // namespace kestro::settings_sync
