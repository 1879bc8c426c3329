#pragma once
// The settings owner's socket server: "settings.owner.sock" in the configuration directory and the owner's
// abstract name beside it (see `owner_abstract_name`), one accept thread, one thread per connection. Each connection carries one request (ended by the client's
// half-close) and gets one reply line (ended by the server's half-close). Peers running as another user
// are refused. A shortage of descriptors or memory while accepting is reported once and waited out; any
// other accept failure ends the server.

#include <atomic>
#include <cstddef>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "platform/poll_thread.hpp"
#include "settings_sync/socket.hpp"

namespace kestro::settings_sync {

inline constexpr std::chrono::seconds kRequestTimeout{5};

// The owner's listeners' descriptors (-1 for none): the socket file's and the abstract name's.
struct OwnerListeners {
  int socket = -1;
  int abstract = -1;
};

class SettingsIpcServer {
 public:
  using Listeners = OwnerListeners;

  // Removes a stale socket file, binds, protects and listens, then starts the accept thread. The server
  // holds the application weakly; connections keep it alive while they run. `taken_over` are the
  // listeners of the program this one replaced in place, with the callers waiting in their queues: each
  // that still listens where this server would is served as it is, the others are closed.
  static Result<std::shared_ptr<SettingsIpcServer>> start(const std::shared_ptr<app::AppHandle>& app,
                                                          const std::filesystem::path& dir,
                                                          Listeners taken_over = {});
  // Stops and joins the accept thread and removes the socket file.
  ~SettingsIpcServer();
  // The same, then waits up to `drain` for the connections already accepted to send their answers; for
  // the exit path, so that a reply in flight is not cut off by the process's end or a restart.
  void shutdown(std::chrono::milliseconds drain);
  // For a restart in place: stops accepting but keeps the listeners open (the new start serves the
  // callers waiting in their queues), waits up to `drain` for the connections already accepted to send
  // their answers, and gives the listeners. A later `shutdown` still closes them.
  Listeners hand_over(std::chrono::milliseconds drain);
  SettingsIpcServer(const SettingsIpcServer&) = delete;
  SettingsIpcServer& operator=(const SettingsIpcServer&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // The listeners now, for a restart in place that hands them over.
  Listeners listeners() const;
  // Connection threads still running (they end by themselves).
  std::size_t active_connections() const;

  // Whether the socket path still names the socket this server listens on (not when the file was
  // removed or replaced under the running server).
  bool serves_its_path() const;
  // Binds a new socket at the path and serves it in place of the one that can no longer be reached.
  // Connections already accepted go on. Once the server stops nothing happens, and the answer is false.
  Result<bool> rebind();

  struct Shared;

 private:
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
  };

  SettingsIpcServer(std::filesystem::path socket_path, std::shared_ptr<Shared> shared);
  void stop_accepting();
  void wait_for_connections(std::chrono::milliseconds drain) const;
  Status listen_and_serve(int taken_over = -1);

  std::filesystem::path socket_path_;
  mutable std::mutex mutex_;  // guards what follows: the watcher may rebind while the main thread stops
  std::shared_ptr<Shared> shared_;
  // The thread serving the current listener, which it shares with the server: dropping the thread stops
  // it, dropping both closes the listener.
  std::unique_ptr<platform::PollThread> accept_thread_;
  std::shared_ptr<UniqueFd> listener_;
  // The listener on the owner's abstract name; kept across rebinds, since nothing can take the name away.
  UniqueFd abstract_;
  FileIdentity bound_;
  bool stopped_ = false;
  bool handed_over_ = false;  // accepting no more, the listeners kept for the new start
};

// How the accept loop waits out a shortage of descriptors or memory: the first attempt that meets it
// reports it and pauses shortly; each further one pauses twice as long, up to a limit, and reports
// nothing. The shortage is over once an attempt finds no client waiting; the next one is reported again.
inline constexpr std::chrono::milliseconds kFirstShortagePause{20};
inline constexpr std::chrono::milliseconds kLongestShortagePause{500};

class ShortagePause {
 public:
  struct Attempt {
    bool report;
    std::chrono::milliseconds pause;
  };
  // An attempt that met the shortage.
  Attempt meet();
  // An attempt that found no client waiting.
  void end() { pause_.reset(); }
  bool lasts() const { return pause_.has_value(); }

 private:
  std::optional<std::chrono::milliseconds> pause_;
};

// Serves one accepted connection on the calling thread. True when the application is to restart now that
// the client has its answer (an installed update).
bool serve_connection(app::AppHandle& app, UniqueFd connection);

}  // namespace kestro::settings_sync
