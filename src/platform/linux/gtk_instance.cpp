// The single-instance guard: the first desktop instance holds an exclusive lock in the runtime directory
// and listens on a socket beside it; a later start finds the lock held, hands its arguments and working
// directory over the socket, and ends. Both descriptors are close-on-exec, so the guard never outlives a
// restart's exec.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kConnectAttempts = 100;
constexpr auto kConnectPause = std::chrono::milliseconds(20);

std::string errno_text() { return std::strerror(errno); }

Status private_directory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("create " + dir, errno_text());
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail("inspect " + dir, errno_text());
  // Someone else's directory (or one that others may write) could hand us their socket.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(dir + " is not a private directory of this user");
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::string& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir + "/" + kSocketName;
  if (path.size() >= sizeof address.sun_path) return fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void set_receive_timeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

Status send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("send", errno_text());
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::optional<InstanceLock>> try_become_primary(const std::string& runtime_dir) {
  KESTRO_TRY(private_directory(runtime_dir));
  const std::string lock_path = runtime_dir + "/" + kLockName;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail("open " + lock_path, errno_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail("lock " + lock_path, std::strerror(error));
  }
  auto address = socket_address(runtime_dir);
  if (!address) {
    ::close(lock_fd);
    return fail(address.error());
  }
  // Whoever held the lock before us is gone; so is the socket it served.
  ::unlink(address->sun_path);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(address->sun_path, 0600) != 0 || ::listen(listen_fd, 8) != 0) {
    const std::string text = errno_text();
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail("listen on " + std::string(address->sun_path), text);
  }
  return std::optional<InstanceLock>(InstanceLock{lock_fd, listen_fd});
}

Status forward_to_primary(const std::string& runtime_dir, const SecondInstance& start) {
  auto address = socket_address(runtime_dir);
  KESTRO_TRY(address);
  std::string message = start.working_directory;
  message.push_back('\0');
  for (const auto& argument : start.arguments) {
    message += argument;
    message.push_back('\0');
  }
  if (message.size() > kMaxMessage) return fail("forward the start: the arguments are too long");
  // The running instance may hold the lock a moment before it listens.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("forward the start", errno_text());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      const int error = errno;
      ::close(fd);
      if (error != ENOENT && error != ECONNREFUSED) return fail("forward the start", std::strerror(error));
      std::this_thread::sleep_for(kConnectPause);
      continue;
    }
    auto sent = send_all(fd, message);
    ::shutdown(fd, SHUT_WR);
    // The running instance closes once it has read everything.
    set_receive_timeout(fd, 5);
    char ignored[64];
    while (sent && ::read(fd, ignored, sizeof ignored) > 0) {
    }
    ::close(fd);
    if (!sent) return fail("forward the start", sent.error());
    return {};
  }
  return fail("forward the start: the running instance does not answer");
}

Result<SecondInstance> accept_forwarded_start(int listen_fd) {
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return fail("accept", errno_text());
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return fail("refused a start forwarded by another user");
  }
  set_receive_timeout(fd, 2);
  std::string message;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
    if (message.size() > kMaxMessage) break;
  }
  ::close(fd);
  if (message.size() > kMaxMessage) return fail("a forwarded start is too long");
  SecondInstance start;
  std::size_t begin = 0;
  bool first = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '\0') continue;
    std::string part = message.substr(begin, i - begin);
    if (first) {
      start.working_directory = std::move(part);
      first = false;
    } else {
      start.arguments.push_back(std::move(part));
    }
    begin = i + 1;
  }
  if (first) return fail("a forwarded start without a working directory");
  return start;
}

}  // namespace kestro::platform::gtk
