/*
 * Flushes a directory's entries to disk by opening the directory read-only and calling fsync on
 * it; an empty path means the current directory.
 */
#include "app/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kestro::app {

void flush_directory(const std::filesystem::path& dir) {
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace kestro::app
