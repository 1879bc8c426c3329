/*
 * Sends Xlib's process-wide error and I/O-error handlers through one map from display to flags. On
 * a watched connection, an error sets an atomic flag and the handler returns instead of ending the
 * process. Other displays go on to the handlers that were installed before. The map is read and
 * changed only under its mutex.
 */
#include "platform/linux/x11_connection_watch.hpp"

#include <mutex>
#include <unordered_map>

namespace kestro::platform::x11 {

namespace {

class WatchedConnections {
 public:
  static WatchedConnections& instance() {
    static WatchedConnections* connections = new WatchedConnections();  // used until the process ends
    return *connections;
  }

  void watch(Display* display, ConnectionFlags* flags) {
    // Installed once for the whole process: a second install would record our own handlers as the
    // previous ones, and unwatched displays would then loop back here.
    std::call_once(installed_, [this] {
      previous_io_ = XSetIOErrorHandler(&WatchedConnections::on_io_error);
      previous_error_ = XSetErrorHandler(&WatchedConnections::on_error);
    });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watched_[display] = flags;
    }
    // Per connection: the flags are passed directly as user data, so this handler needs no map
    // lookup.
    XSetIOErrorExitHandler(display, &WatchedConnections::on_exit, flags);
  }

  // Only the watch of these flags: a closed connection's address may already belong to a new one.
  void forget(Display* display, ConnectionFlags* flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watched_.find(display);
    if (it != watched_.end() && it->second == flags) watched_.erase(it);
  }

 private:
  ConnectionFlags* flags_of(Display* display) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watched_.find(display);
    return it == watched_.end() ? nullptr : it->second;
  }

  static int on_io_error(Display* display) {
    WatchedConnections& self = instance();
    if (ConnectionFlags* flags = self.flags_of(display)) {
      flags->broken.store(true);
      return 0;
    }
    // An unwatched display goes to whatever handler was installed before; with none, it returns 0.
    return self.previous_io_ ? self.previous_io_(display) : 0;
  }

  static int on_error(Display* display, XErrorEvent* event) {
    WatchedConnections& self = instance();
    if (ConnectionFlags* flags = self.flags_of(display)) {
      flags->failed_request.store(true);
      return 0;
    }
    // Same fallback for protocol errors, so unwatched connections keep their earlier behaviour.
    return self.previous_error_ ? self.previous_error_(display, event) : 0;
  }

  static void on_exit(Display*, void* flags) { static_cast<ConnectionFlags*>(flags)->broken.store(true); }

  std::once_flag installed_;
  XIOErrorHandler previous_io_ = nullptr;
  XErrorHandler previous_error_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<Display*, ConnectionFlags*> watched_;
};

}  // namespace

void watch_connection(Display* display, ConnectionFlags& flags) { WatchedConnections::instance().watch(display, &flags); }

void forget_connection(Display* display, ConnectionFlags& flags) { WatchedConnections::instance().forget(display, &flags); }

}  // namespace kestro::platform::x11
