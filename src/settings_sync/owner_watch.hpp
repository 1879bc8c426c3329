#pragma once
// Keeps the settings owner's files in place while the desktop application runs. The owner's claim rests
// on names in the configuration directory: the lock is held on "settings.owner.lock" and commands are
// served on "settings.owner.sock". When the directory or either file is removed (or replaced) under the
// running application, a client that looks for the owner by those names alone would find none (clients
// of this build still find it by its abstract name, see `owner_abstract_name`). The watch notices such a
// change at once (inotify) and puts everything back: the directory, the lock (taken again, on the file now
// named), the socket (bound and served again) and, when it went too, the settings file with the settings
// in force. Each is put back whatever became of the others; a failure is named once, with its path.

#include <filesystem>
#include <memory>

#include "app/result.hpp"
#include "platform/poll_thread.hpp"
#include "settings/state.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/server.hpp"
#include "settings_sync/socket.hpp"

namespace kestro::settings_sync {

class OwnerFilesWatch {
 public:
  // Starts watching `dir` on a thread of its own ("watch settings owner files: " + cause on failure);
  // dropping the watch stops the thread.
  static Result<std::shared_ptr<OwnerFilesWatch>> start(const std::filesystem::path& dir,
                                                        std::shared_ptr<SettingsOwnerLock> lock,
                                                        std::shared_ptr<SettingsIpcServer> server,
                                                        std::shared_ptr<settings::SettingsState> state);

  struct Watched;

 private:
  OwnerFilesWatch(std::shared_ptr<Watched> watched, std::unique_ptr<platform::PollThread> thread)
      : watched_(std::move(watched)), thread_(std::move(thread)) {}

  std::shared_ptr<Watched> watched_;
  std::unique_ptr<platform::PollThread> thread_;
};

}  // namespace kestro::settings_sync
