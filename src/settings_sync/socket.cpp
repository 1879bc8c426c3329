/*
 * Creates and drives the Unix-domain stream sockets of the settings channel: listeners and client
 * connections on a socket file or on an abstract name, a descriptor owner, and the reads and
 * writes of one exchange. Listeners are made non-blocking so that the accept loop can poll them
 * and never block in accept; client connections end up blocking. A read is bounded by a byte
 * limit, and in time by a receive time-out or by polling with a callback. Connect failures are
 * split into "no listener" and any other kind, so a caller can tell an absent owner from a broken
 * one. Error texts carry the system message with its errno number.
 */
#include "settings_sync/socket.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/listening_socket.hpp"

namespace kestro::settings_sync {
namespace {

constexpr int kListenBacklog = 128;

// The path must fit with its terminating zero byte: with Linux's 108-byte `sun_path`, a 107-byte
// path is the longest accepted.
Result<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return fail("path must be shorter than SUN_LEN");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

struct AbstractAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// In the abstract namespace every byte up to the given length belongs to the name, so the length
// counts only what is used. For a 10-byte name it is the offset of `sun_path` plus 11; trailing
// zero bytes would make a different name.
Result<AbstractAddress> abstract_address(const std::string& name) {
  AbstractAddress abstract;
  abstract.address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof abstract.address.sun_path) return fail("name must be shorter than SUN_LEN");
  // A leading zero byte puts the name outside the file system; the name is not zero-terminated.
  std::memcpy(abstract.address.sun_path + 1, name.data(), name.size());
  abstract.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return abstract;
}

// Close-on-exec is always set; callers add other flags such as `SOCK_NONBLOCK`.
Result<UniqueFd> new_stream_socket(int flags = 0) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd) return fail(errno_text(errno));
  return fd;
}

Status make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

// The self-move check matters: without it `reset` would close the very descriptor about to be
// taken.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Leaving -1 behind makes a second `reset` do nothing instead of closing a number the process may
// have reused.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string errno_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// ENOENT (no file) and ECONNREFUSED (a file with nobody listening) both read as no listener, as
// does ECONNRESET.
std::expected<UniqueFd, ConnectError> connect_unix(const std::filesystem::path& path) {
  auto fd = new_stream_socket();
  if (!fd) return std::unexpected(ConnectError{ConnectFailure::Other, fd.error()});
  auto address = unix_address(path);
  if (!address) return std::unexpected(ConnectError{ConnectFailure::Other, address.error()});
  int rc;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    const bool no_listener = error == ENOENT || error == ECONNREFUSED || error == ECONNRESET;
    return std::unexpected(ConnectError{no_listener ? ConnectFailure::NoListener : ConnectFailure::Other,
                                        errno_text(error)});
  }
  return std::move(*fd);
}

// The file is restricted to its owner before `listen`, so no connection can queue while the file
// still has the permissions `bind` gave it. Non-blocking mode lets `accept4` return EAGAIN when a
// client gave up between the poll and the accept.
Result<UniqueFd> listen_unix(const std::filesystem::path& path) {
  auto fd = new_stream_socket();
  if (!fd) return fail("bind settings owner socket", fd.error());
  auto address = unix_address(path);
  if (!address) return fail("bind settings owner socket", address.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail("bind settings owner socket", errno_text(errno));
  }
  if (::chmod(path.c_str(), 0600) != 0) return fail("protect settings owner socket", errno_text(errno));
  if (::listen(fd->get(), kListenBacklog) != 0) return fail("bind settings owner socket", errno_text(errno));
  if (auto set = make_non_blocking(fd->get()); !set) return fail("configure settings owner socket", set.error());
  return std::move(*fd);
}

// The socket starts non-blocking so that connecting to a listener with a full queue fails at once
// with EAGAIN, counted as no listener, instead of waiting. It is then made blocking for the
// exchange.
std::expected<UniqueFd, ConnectError> connect_abstract(const std::string& name) {
  auto fd = new_stream_socket(SOCK_NONBLOCK);
  if (!fd) return std::unexpected(ConnectError{ConnectFailure::Other, fd.error()});
  auto abstract = abstract_address(name);
  if (!abstract) return std::unexpected(ConnectError{ConnectFailure::Other, abstract.error()});
  int rc;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&abstract->address), abstract->length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    const bool no_listener = error == ECONNREFUSED || error == ECONNRESET || error == EAGAIN || error == ENOENT;
    return std::unexpected(ConnectError{no_listener ? ConnectFailure::NoListener : ConnectFailure::Other,
                                        errno_text(error)});
  }
  if (auto blocking = set_blocking(fd->get()); !blocking) {
    return std::unexpected(ConnectError{ConnectFailure::Other, blocking.error()});
  }
  return std::move(*fd);
}

// An abstract name has no file and so no permissions; the server refuses peers of another user by
// their credentials instead.
Result<UniqueFd> listen_abstract(const std::string& name) {
  auto fd = new_stream_socket(SOCK_NONBLOCK);
  if (!fd) return fail("bind settings owner socket", fd.error());
  auto abstract = abstract_address(name);
  if (!abstract) return fail("bind settings owner socket", abstract.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&abstract->address), abstract->length) != 0 ||
      ::listen(fd->get(), kListenBacklog) != 0) {
    return fail("bind settings owner socket", errno_text(errno));
  }
  return std::move(*fd);
}

// Builds the same address that `listen_unix` binds, so a descriptor handed over can be matched
// against this path.
bool listens_at(int fd, const std::filesystem::path& path) {
  auto address = unix_address(path);
  return address && platform::listens_at(fd, *address, sizeof *address);
}

bool listens_on_abstract(int fd, const std::string& name) {
  auto abstract = abstract_address(name);
  return abstract && platform::listens_at(fd, abstract->address, abstract->length);
}

// Only whole seconds are set. A `recv` that waits longer fails with EAGAIN, which `read_to_end`
// returns as an error.
Status set_read_timeout(int fd, std::chrono::seconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count());
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return fail(errno_text(errno));
  return {};
}

Status set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_text(errno));
  return {};
}

// MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE that would end
// the process. Partial sends are resumed from where they stopped.
Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Ends at the peer's half-close or after `limit` bytes. Asking for one byte more than allowed, as
// the server does, reveals an oversized request without reading all of it.
Result<std::string> read_to_end(int fd, std::size_t limit) {
  std::string data;
  char buffer[65536];
  while (data.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - data.size());
    const ssize_t n = ::recv(fd, buffer, wanted, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// Each quiet `pause` asks `go_on`. Once it answers false, the read side is shut down and only
// bytes already queued are drained without waiting; `stopped` tells the caller. With a 100 ms
// pause and `go_on` false at once, the first quiet 100 ms ends the wait, and whatever had arrived
// is returned.
Result<std::string> read_to_end_while(int fd, std::size_t limit, std::chrono::milliseconds pause,
                                      const std::function<bool()>& go_on, bool& stopped) {
  std::string data;
  char buffer[65536];
  stopped = false;
  while (data.size() < limit) {
    if (!stopped) {
      pollfd waiting = {fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(pause.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return fail(errno_text(errno));
      if (ready == 0) {
        if (go_on()) continue;
        stopped = true;
        if (::shutdown(fd, SHUT_RD) != 0) return fail(errno_text(errno));
      }
    }
    const std::size_t wanted = std::min(sizeof buffer, limit - data.size());
    const ssize_t n = ::recv(fd, buffer, wanted, stopped ? MSG_DONTWAIT : 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (stopped && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return fail(errno_text(errno));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// SO_PEERCRED gives the peer's credentials as they were when it connected.
Result<unsigned> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return fail(errno_text(errno));
  return static_cast<unsigned>(credentials.uid);
}

Result<pid_t> peer_pid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return fail(errno_text(errno));
  return credentials.pid;
}

}  // namespace kestro::settings_sync
