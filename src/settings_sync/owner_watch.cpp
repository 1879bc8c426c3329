#include "settings_sync/owner_watch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/paths.hpp"

namespace kestro::settings_sync {

struct OwnerFilesWatch::Watched {
  std::filesystem::path dir;
  std::shared_ptr<SettingsOwnerLock> lock;
  std::shared_ptr<SettingsIpcServer> server;
  std::shared_ptr<settings::SettingsState> state;
  UniqueFd inotify;
  // The directory the watch is on; zero before the first one.
  dev_t device = 0;
  ino_t inode = 0;
  // The failure last reported for each step (the folder, the lock, the socket, the settings file): a
  // step that keeps failing the same way is reported once.
  std::string reported[4];
};

namespace {

constexpr std::uint32_t kDirectoryEvents =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kLossEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW | IN_UNMOUNT;

bool concerns_owner(const inotify_event& event) {
  if (event.mask & kLossEvents) return true;
  if (event.len == 0) return false;
  const std::string_view name(event.name);
  return name == kOwnerLockFileName || name == kOwnerSocketFileName;
}

// Reads every queued event; true when one of them may have taken an owner file away.
bool drain_events(int inotify) {
  alignas(inotify_event) char buffer[8192];
  bool concerned = false;
  while (true) {
    const ssize_t got = ::read(inotify, buffer, sizeof buffer);
    if (got <= 0) return concerned;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      concerned = concerned || concerns_owner(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Creates the directory when it is gone and keeps the watch on the directory that now bears the name.
// Answers whether the directory had to be made again.
Result<bool> keep_directory(OwnerFilesWatch::Watched& watched) {
  struct stat info {};
  bool made = false;
  if (::stat(watched.dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    KESTRO_TRY(app::create_private_dir_all(watched.dir));
    if (::stat(watched.dir.c_str(), &info) != 0) return fail(errno_text(errno));
    made = true;
  }
  if (info.st_dev == watched.device && info.st_ino == watched.inode) return made;
  if (::inotify_add_watch(watched.inotify.get(), watched.dir.c_str(), kDirectoryEvents) < 0) {
    return fail(errno_text(errno));
  }
  const bool replaced = watched.inode != 0;
  watched.device = info.st_dev;
  watched.inode = info.st_ino;
  return made || replaced;
}

enum Step { kFolder, kLock, kSocket, kSettingsFile };

// Records how `step` went; a failure is printed, naming the path, unless it is the one printed last.
template <class T>
void report(OwnerFilesWatch::Watched& watched, Step step, const std::filesystem::path& path, const Result<T>& outcome) {
  std::string& reported = watched.reported[step];
  if (outcome) {
    reported.clear();
    return;
  }
  const std::string line = path.string() + ": " + outcome.error();
  if (line == reported) return;
  reported = line;
  std::fprintf(stderr, "restore settings owner files: %s\n", line.c_str());
}

Result<bool> restore_lock(OwnerFilesWatch::Watched& watched) {
  if (watched.lock->holds_file_in(watched.dir)) return false;
  auto lock = SettingsOwnerLock::acquire(watched.dir);
  KESTRO_TRY(lock);
  *watched.lock = std::move(*lock);
  return true;
}

Result<bool> restore_settings_file(OwnerFilesWatch::Watched& watched) {
  auto guard = watched.state->lock();
  std::error_code ec;
  if (std::filesystem::exists(watched.state->path(), ec)) return false;
  KESTRO_TRY(settings::save_settings_file(watched.state->path(), *guard));
  return true;
}

// Puts back the folder, then takes the lock on the file the name now gives, then serves the socket again:
// a headless host that looks meanwhile finds the lock held and waits for the socket. Each step is tried
// whatever became of the others (a lock name taken by a directory must not keep the socket away).
// Answers whether anything was put back.
bool restore(OwnerFilesWatch::Watched& watched) {
  auto directory = keep_directory(watched);
  report(watched, kFolder, watched.dir, directory);
  auto lock = restore_lock(watched);
  report(watched, kLock, watched.dir / kOwnerLockFileName, lock);
  auto socket = watched.server->serves_its_path() ? Result<bool>(false) : watched.server->rebind();
  report(watched, kSocket, watched.server->socket_path(), socket);
  const bool restored = directory.value_or(false) || lock.value_or(false) || socket.value_or(false);
  if (restored) {
    // The settings file may have gone with the rest; the next start must find the settings in force.
    auto file = restore_settings_file(watched);
    report(watched, kSettingsFile, watched.state->path(), file);
  }
  return restored;
}

void restore_and_report(OwnerFilesWatch::Watched& watched) {
  if (restore(watched)) std::fprintf(stderr, "settings owner files restored in %s\n", watched.dir.c_str());
}

void watch_loop(OwnerFilesWatch::Watched& watched, const platform::PollThread::Stop& stop) {
  restore_and_report(watched);
  while (true) {
    pollfd waits[2] = {{watched.inotify.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "watch settings owner files: %s\n", errno_text(errno).c_str());
      return;
    }
    if (waits[1].revents != 0) return;
    if (drain_events(watched.inotify.get())) restore_and_report(watched);
  }
}

}  // namespace

Result<std::shared_ptr<OwnerFilesWatch>> OwnerFilesWatch::start(const std::filesystem::path& dir,
                                                                std::shared_ptr<SettingsOwnerLock> lock,
                                                                std::shared_ptr<SettingsIpcServer> server,
                                                                std::shared_ptr<settings::SettingsState> state) {
  constexpr const char* kStep = "watch settings owner files";
  auto watched = std::make_shared<Watched>();
  // An empty directory is the working directory, where the files are named without one.
  watched->dir = dir.empty() ? std::filesystem::path(".") : dir;
  watched->lock = std::move(lock);
  watched->server = std::move(server);
  watched->state = std::move(state);
  watched->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watched->inotify) return fail(kStep, errno_text(errno));
  // The first watch is in place before start returns: a removal right after start is noticed.
  if (auto directory = keep_directory(*watched); !directory) return fail(kStep, directory.error());
  auto thread = platform::PollThread::start("kestro-owner-fs", "settings owner files watch",
                                            [watched](const auto& stop) { watch_loop(*watched, stop); });
  if (!thread) return fail(kStep, thread.error());
  return std::shared_ptr<OwnerFilesWatch>(new OwnerFilesWatch(std::move(watched), std::move(*thread)));
}

}  // namespace kestro::settings_sync
