/*
 * Opens a path without blocking, confirms with fstat that it is a regular file, and only then
 * reads it. open_regular_file is the shared first step of check_regular_file and
 * read_regular_file, so both refuse FIFOs, devices and directories the same way. The size limit is
 * checked twice: once against the size at open time, and again while reading, in case the file
 * grew in between.
 */
#include "app/regular_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::app {
namespace {

std::unexpected<FileReadError> system_failure(int error) {
  return std::unexpected(FileReadError{error, std::strerror(error)});
}

std::unexpected<FileReadError> too_large(std::size_t limit) {
  return std::unexpected(FileReadError{0, "larger than the " + byte_size_text(limit) + " limit"});
}

}  // namespace

// Uses the largest unit that divides the count exactly: 4194304 gives "4 MiB" and 524288 gives
// "512 KiB", but 1536 is not a whole number of KiB and gives "1536 bytes".
std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the type check then refuses it.
std::expected<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_failure(errno);
  // Wrapping the descriptor before fstat means that every failing return below closes it.
  RegularFile file{UniqueFd(fd), 0};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_failure(errno);
  if (S_ISDIR(info.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileReadError{0, "not a regular file"});
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

std::expected<void, FileReadError> check_regular_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  return {};
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  if (file->size > limit) return too_large(limit);
  // The file may grow while it is read; one byte past the limit is enough to tell.
  std::string out;
  char buffer[65536];
  while (out.size() <= limit) {
    // Never asks for more than one byte past the limit, and wanted is at least one because
    // out.size() <= limit here; once limit + 1 bytes have arrived, the loop ends and the read is
    // refused.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t count = ::read(file->fd.get(), buffer, wanted);
    if (count == 0) return out;
    if (count < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    out.append(buffer, static_cast<std::size_t>(count));
  }
  return too_large(limit);
}

}  // namespace kestro::app
