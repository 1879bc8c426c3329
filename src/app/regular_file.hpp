#pragma once
// Reading small files that other programs (or other users) may have replaced with something else: a
// FIFO, a device, a link to /dev/zero, a sparse file of many gigabytes. The file is opened without
// blocking and its type checked before a byte is read, so nothing here ever waits for a writer, and at
// most `limit` bytes are ever held in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/unique_fd.hpp"

namespace kestro::app {

// Settings files and install records: no real one comes near this.
inline constexpr std::size_t kRecordFileLimit = std::size_t{4} << 20;

struct FileReadError {
  int os_error = 0;     // the failed call's errno (EISDIR for a directory); 0 for the two refusals below
  std::string message;  // the system's text, "not a regular file", or "larger than the <limit> limit"
};

// "4 MiB", "64 MiB", "512 KiB", "100 bytes".
std::string byte_size_text(std::size_t bytes);

struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;  // at the time it was opened
};

// The regular file at `path` (links followed), open for reading; anything else fails.
std::expected<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path);

// Fails unless `path` names a regular file (links followed) that can be opened for reading.
std::expected<void, FileReadError> check_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, refused when it holds more than `limit` bytes.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                           std::size_t limit = kRecordFileLimit);

}  // namespace kestro::app
