#include "settings_sync/server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/descriptor_reserve.hpp"
#include "platform/poll_thread.hpp"
#include "settings_sync/client.hpp"
#include "settings_sync/handler.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/records.hpp"
#include "updater/install.hpp"

namespace kestro::settings_sync {

// What the accept threads and the connection threads share with the server; the same across rebinds.
struct SettingsIpcServer::Shared {
  std::weak_ptr<app::AppHandle> app;
  // Connection threads still running, of every listener the server has had: they go on after a rebind,
  // and an exit waits for all of them.
  std::atomic<std::size_t> connections{0};
};

namespace {

// Thread names are limited to 15 bytes on Linux.
void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

Result<NativeRequest> read_request(int fd) {
  if (auto blocking = set_blocking(fd); !blocking) return fail("configure settings request timeout", blocking.error());
  if (auto timeout = set_read_timeout(fd, kRequestTimeout); !timeout) {
    return fail("configure settings request timeout", timeout.error());
  }
  auto bytes = read_to_end(fd, kMaxMessageBytes + 1);
  if (!bytes) return fail("read settings owner request", bytes.error());
  if (bytes->size() > kMaxMessageBytes) return fail(kRequestTooLarge);
  auto request = read_native_request(*bytes);
  if (!request) return fail("decode settings owner request", request.error());
  return request;
}

// Writes the reply and half-closes; true only when all of it went out.
bool write_reply(int fd, const Result<Json>& outcome) {
  auto reply = socket_reply_form(outcome);
  if (!reply) return false;
  if (!send_all(fd, *reply)) return false;
  return ::shutdown(fd, SHUT_WR) == 0;
}

bool same_user(int fd) {
  auto uid = peer_uid(fd);
  return uid && *uid == static_cast<unsigned>(::geteuid());
}

void start_connection_thread(const std::shared_ptr<SettingsIpcServer::Shared>& shared, UniqueFd connection) {
  auto app = shared->app.lock();
  if (!app || !same_user(connection.get())) return;  // closed without a reply
  ++shared->connections;
  try {
    // The application moves into the thread: the accept thread must never hold its last reference.
    std::thread([shared, app = std::move(app), fd = std::make_shared<UniqueFd>(std::move(connection))]() mutable {
      name_thread("kestro-command");
      bool restart = false;
      app::run_guarded([&] { restart = serve_connection(*app, std::move(*fd)); }, "settings owner connection");
      // Answered: an exit that waits for the connections need not wait for the restart.
      --shared->connections;
      if (restart) app::run_guarded([&] { updater::restart_application(*app); }, "settings owner restart");
      app.reset();
    }).detach();
  } catch (...) {
    --shared->connections;
  }
}

// Out of descriptors or kernel memory: it passes once other connections end, so the channel must outlive it.
bool resource_shortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The next waiting client, or none with the reason; a client left waiting for want of descriptors counts
// as a shortage.
UniqueFd accept_client(int listener, int& error) {
  if (platform::descriptors_run_short()) {
    pollfd waiting = {listener, POLLIN, 0};
    error = ::poll(&waiting, 1, 0) > 0 ? EMFILE : EAGAIN;
    return {};
  }
  UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  error = connection ? 0 : errno;
  return connection;
}

// What became of one accept: a client taken (or one that gave up, or a signal: look again), no client
// waiting, a shortage to wait out, or the end of the server.
enum class AcceptStep { Served, Idle, Shortage, Failed };

AcceptStep accept_one(const std::shared_ptr<SettingsIpcServer::Shared>& shared, int listener, int& error) {
  UniqueFd connection = accept_client(listener, error);
  if (connection) {
    start_connection_thread(shared, std::move(connection));
    return AcceptStep::Served;
  }
  if (error == EAGAIN || error == EWOULDBLOCK) return AcceptStep::Idle;
  if (error == EINTR || error == ECONNABORTED) return AcceptStep::Served;
  return resource_shortage(error) ? AcceptStep::Shortage : AcceptStep::Failed;
}

// Serves the socket file's listener and the abstract one (-1 when there is none) until the stop.
void accept_loop(const std::shared_ptr<SettingsIpcServer::Shared>& shared, int listener, int abstract_listener,
                 const platform::PollThread::Stop& stop) {
  ShortagePause shortage;
  while (!stop.requested()) {
    // An idle owner wakes no thread: it waits for a client or the stop, without a time-out. While a
    // shortage lasts it only looks, so that it learns when no client waits any more.
    pollfd waits[3] = {{stop.fd(), POLLIN, 0}, {listener, POLLIN, 0}, {abstract_listener, POLLIN, 0}};
    const int ready = ::poll(waits, 3, shortage.lasts() ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "settings owner socket failed: %s\n", errno_text(errno).c_str());
      return;
    }
    bool idle = ready == 0;
    int short_of = 0;
    for (int i = 1; i < 3; ++i) {
      // The stop, or a connection thread that ended the server (and closed the abstract listener).
      if (stop.requested()) return;
      if (waits[i].revents == 0) continue;
      int error = 0;
      const AcceptStep step = accept_one(shared, waits[i].fd, error);
      if (step == AcceptStep::Failed) {
        std::fprintf(stderr, "settings owner socket failed: %s\n", errno_text(error).c_str());
        return;
      }
      idle = idle || step == AcceptStep::Idle;
      if (step == AcceptStep::Shortage) short_of = error;
    }
    if (short_of == 0) {
      if (idle) shortage.end();
      continue;
    }
    const ShortagePause::Attempt attempt = shortage.meet();
    if (attempt.report) std::fprintf(stderr, "settings owner socket failed: %s\n", errno_text(short_of).c_str());
    stop.wait(attempt.pause);
  }
}

}  // namespace

ShortagePause::Attempt ShortagePause::meet() {
  const bool first = !pause_;
  pause_ = first ? kFirstShortagePause : std::min(*pause_ * 2, kLongestShortagePause);
  return {first, *pause_};
}

bool serve_connection(app::AppHandle& app, UniqueFd connection) {
  const int fd = connection.get();
  auto request = read_request(fd);
  OwnerReply reply{request ? Result<Json>() : Result<Json>(fail(request.error())), {}};
  bool install = false;
  if (request) {
    install = request->command == "install_update";
    reply = handle_connection_request(app, std::move(*request));
  }
  const Result<Json>& outcome = reply.answer;
  const bool delivered = write_reply(fd, outcome);
  if (delivered && reply.once_delivered) reply.once_delivered();
  if (!install || !outcome) return false;
  // The installed update takes effect on restart; when the client never saw the answer, the update waits
  // for a later restart and dictation works meanwhile.
  if (!delivered) updater::mark_restart_pending(app);
  return delivered;
}

SettingsIpcServer::SettingsIpcServer(std::filesystem::path socket_path, std::shared_ptr<Shared> shared)
    : socket_path_(std::move(socket_path)), shared_(std::move(shared)) {}

Result<std::shared_ptr<SettingsIpcServer>> SettingsIpcServer::start(const std::shared_ptr<app::AppHandle>& app,
                                                                    const std::filesystem::path& dir,
                                                                    Listeners taken_over) {
  auto shared = std::make_shared<Shared>();
  shared->app = app;
  std::shared_ptr<SettingsIpcServer> server(new SettingsIpcServer(dir / kOwnerSocketFileName, shared));
  std::lock_guard lock(server->mutex_);
  const std::string name = owner_abstract_name(dir);
  UniqueFd handed(taken_over.abstract);
  // Without it the owner is found by its socket file alone, as long as that is in place.
  auto abstract = handed && listens_on_abstract(handed.get(), name) ? Result<UniqueFd>(std::move(handed)) : listen_abstract(name);
  if (abstract) {
    server->abstract_ = std::move(*abstract);
  } else {
    std::fprintf(stderr, "settings owner socket: %s: %s\n", name.c_str(), abstract.error().c_str());
  }
  KESTRO_TRY(server->listen_and_serve(taken_over.socket));
  return server;
}

namespace {

// A listener handed over is served as it is, when its file is still the socket: its queue holds the
// callers that came while the program started again.
Result<UniqueFd> serve_handed_or_listen(const std::filesystem::path& path, int taken_over) {
  UniqueFd handed(taken_over);
  struct stat info {};
  if (handed && listens_at(handed.get(), path) && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    return handed;
  }
  handed.reset();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return fail("remove stale settings owner socket", ec.message());
  return listen_unix(path);
}

}  // namespace

Status SettingsIpcServer::listen_and_serve(int taken_over) {
  auto listener = serve_handed_or_listen(socket_path_, taken_over);
  KESTRO_TRY(listener);
  struct stat info {};
  if (::fstatat(AT_FDCWD, socket_path_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) bound_ = {info.st_dev, info.st_ino};
  auto served = std::make_shared<UniqueFd>(std::move(*listener));
  listener_ = served;
  auto thread = platform::PollThread::start("kestro-owner", "settings owner socket",
                                            [shared = shared_, served, abstract = abstract_.get()](const auto& stop) {
                                              accept_loop(shared, served->get(), abstract, stop);
                                            });
  if (!thread) return fail("start settings owner server", thread.error());
  accept_thread_ = std::move(*thread);
  return {};
}

bool SettingsIpcServer::serves_its_path() const {
  std::lock_guard lock(mutex_);
  struct stat info {};
  if (::fstatat(AT_FDCWD, socket_path_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISSOCK(info.st_mode) && info.st_dev == bound_.device && info.st_ino == bound_.inode;
}

Result<bool> SettingsIpcServer::rebind() {
  std::lock_guard lock(mutex_);
  if (stopped_ || handed_over_) return false;
  // The old listener closes with its thread; connections already accepted go on.
  accept_thread_.reset();
  listener_.reset();
  KESTRO_TRY(listen_and_serve());
  return true;
}

SettingsIpcServer::~SettingsIpcServer() { stop_accepting(); }

void SettingsIpcServer::shutdown(std::chrono::milliseconds drain) {
  stop_accepting();
  wait_for_connections(drain);
}

SettingsIpcServer::Listeners SettingsIpcServer::hand_over(std::chrono::milliseconds drain) {
  {
    std::lock_guard lock(mutex_);
    handed_over_ = true;
    accept_thread_.reset();
  }
  wait_for_connections(drain);
  return listeners();
}

void SettingsIpcServer::wait_for_connections(std::chrono::milliseconds drain) const {
  const auto deadline = std::chrono::steady_clock::now() + drain;
  while (active_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SettingsIpcServer::stop_accepting() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  accept_thread_.reset();
  listener_.reset();
  abstract_.reset();
  std::error_code ec;
  std::filesystem::remove(socket_path_, ec);
}

SettingsIpcServer::Listeners SettingsIpcServer::listeners() const {
  std::lock_guard lock(mutex_);
  if (stopped_) return {};
  return {listener_ ? listener_->get() : -1, abstract_ ? abstract_.get() : -1};
}

std::size_t SettingsIpcServer::active_connections() const {
  std::lock_guard lock(mutex_);
  return shared_->connections.load();
}

}  // namespace kestro::settings_sync
