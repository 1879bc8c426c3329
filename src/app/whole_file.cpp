/*
 * Reads the file in 64 KiB chunks with POSIX open and read, appending each chunk until read
 * returns zero at end of file; the first failing call's errno is returned instead, and the
 * descriptor is closed on every path after a successful open.
 */
#include "app/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestro::app {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    out.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return out;
}

}  // namespace kestro::app
