#include "settings_sync/owner_watch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/paths.hpp"
#include "app/task_runtime.hpp"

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

// Takes the lock on the file the name now gives, then serves the socket again: a headless host that
// looks meanwhile finds the lock held and waits for the socket. Answers whether anything was put back.
Result<bool> restore(OwnerFilesWatch::Watched& watched) {
  auto directory = keep_directory(watched);
  KESTRO_TRY(directory);
  bool restored = *directory;
  if (!watched.lock->holds_file_in(watched.dir)) {
    auto lock = SettingsOwnerLock::acquire(watched.dir);
    KESTRO_TRY(lock);
    *watched.lock = std::move(*lock);
    restored = true;
  }
  if (!watched.server->serves_its_path()) {
    auto rebound = watched.server->rebind();
    KESTRO_TRY(rebound);
    restored = restored || *rebound;
  }
  if (restored) {
    // The settings file may have gone with the rest; the next start must find the settings in force.
    auto guard = watched.state->lock();
    std::error_code ec;
    if (!std::filesystem::exists(watched.state->path(), ec)) {
      KESTRO_TRY(settings::save_settings_file(watched.state->path(), *guard));
    }
  }
  return restored;
}

void restore_and_report(OwnerFilesWatch::Watched& watched) {
  auto restored = restore(watched);
  if (!restored) {
    std::fprintf(stderr, "restore settings owner files: %s\n", restored.error().c_str());
  } else if (*restored) {
    std::fprintf(stderr, "settings owner files restored in %s\n", watched.dir.c_str());
  }
}

void watch_loop(const std::shared_ptr<OwnerFilesWatch::Watched>& watched, int stop) {
  ::pthread_setname_np(::pthread_self(), "kestro-owner-fs");
  restore_and_report(*watched);
  while (true) {
    pollfd waits[2] = {{watched->inotify.get(), POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "watch settings owner files: %s\n", errno_text(errno).c_str());
      return;
    }
    if (waits[1].revents != 0) return;
    if (drain_events(watched->inotify.get())) restore_and_report(*watched);
  }
}

}  // namespace

OwnerFilesWatch::OwnerFilesWatch(std::shared_ptr<Watched> watched, UniqueFd stop)
    : watched_(std::move(watched)), stop_(std::move(stop)) {}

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
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return fail(kStep, errno_text(errno));
  const int stop_fd = stop.get();
  std::shared_ptr<OwnerFilesWatch> watch(new OwnerFilesWatch(watched, std::move(stop)));
  try {
    watch->thread_ = std::thread([watched, stop_fd] {
      app::run_guarded([&] { watch_loop(watched, stop_fd); }, "settings owner files watch");
    });
  } catch (const std::exception& ex) {
    return fail(kStep, ex.what());
  }
  return watch;
}

OwnerFilesWatch::~OwnerFilesWatch() {
  const std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestro::settings_sync
