#pragma once
// Whether a descriptor that a program handed over is what the taker expects: a socket listening at a
// given Unix address (a file's or an abstract name's). Header-only: the shell's backend module and the
// core share it.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace kestro::platform {

inline bool listens_at(int fd, const sockaddr_un& address, socklen_t length) {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return false;
  sockaddr_un bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0 || bound.sun_family != AF_UNIX) {
    return false;
  }
  // A file's address may come back without its padding; an abstract one is exactly as long as bound.
  const auto path_bytes = [](const sockaddr_un& at, socklen_t at_length) {
    const auto bytes = static_cast<std::size_t>(at_length) - offsetof(sockaddr_un, sun_path);
    return at.sun_path[0] == '\0' ? bytes : ::strnlen(at.sun_path, bytes);
  };
  const std::size_t expected = path_bytes(address, length);
  return path_bytes(bound, bound_length) == expected && std::memcmp(bound.sun_path, address.sun_path, expected) == 0;
}

}  // namespace kestro::platform
