/*
 * Listens on a Unix socket in a private directory and accepts on a thread until the destructor
 * writes to an eventfd polled beside the socket; each connection is counted under a mutex and, by
 * `peer_`, kept, dropped or sent junk first.
 */
#include "support/stray_listener.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestro::testing {

StrayListener::StrayListener(StrayPeer peer) : path_(dir_ / "native"), peer_(peer) {
  auto listener = settings_sync::listen_unix(path_);
  wake_ = settings_sync::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  // If the socket or the eventfd failed, no thread starts and `listening()` stays false.
  if (!listener || !wake_) return;
  listener_ = std::move(*listener);
  listening_ = true;
  thread_ = std::thread([this] { serve(); });
}

StrayListener::~StrayListener() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
}

std::size_t StrayListener::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void StrayListener::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake descriptor wins over pending connections.
    if (fds[1].revents != 0) return;
    settings_sync::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) take(std::move(connection));
  }
}

void StrayListener::take(settings_sync::UniqueFd connection) {
  if (peer_ == StrayPeer::Garbage) {
    // Only the first eight bytes are set; the other 56 are zero.
    static constexpr char kGarbage[64] = {'\xff', '\xfe', 'G', 'E', 'T', ' ', '/', '\n'};
    [[maybe_unused]] auto sent = ::send(connection.get(), kGarbage, sizeof kGarbage, MSG_NOSIGNAL);
  }
  std::lock_guard lock(mutex_);
  ++accepted_;
  // A `HangsUp` connection is not kept, so it closes when `connection` goes out of scope.
  if (peer_ != StrayPeer::HangsUp) held_.push_back(std::move(connection));
}

}  // namespace kestro::testing
