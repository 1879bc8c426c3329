/*
 * Keeps a downloaded update archive in a file with no name. create_in makes the folder when needed
 * and opens the file, append writes each span at the archive's current size, and read_at and
 * for_each_piece read it back by offset. Copies share the descriptor through a shared pointer, but
 * each copy keeps its own size_, so a copy reads only the bytes appended before it was made.
 */
#include "platform/update_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kestro::platform {
namespace {

constexpr std::size_t kPiece = std::size_t{64} << 10;

std::unexpected<std::string> os_failure(const std::string& step) { return fail(step, std::strerror(errno)); }

// A file of the folder that has no name: nothing can be left behind. Where the file system cannot make
// one, a named file removed at once comes closest.
Result<app::UniqueFd> unnamed_file(const std::filesystem::path& folder) {
  app::UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file) return file;
  // Only these codes mean the kernel or file system has no O_TMPFILE support, so only they fall
  // back to a named file; any other error, such as lack of permission, fails here.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return os_failure("create the update archive file");
  std::string name = (folder / ".kestro-update-download-XXXXXX").string();
  file.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return os_failure("create the update archive file");
  ::unlink(name.c_str());
  return file;
}

}  // namespace

Result<UpdateArchive> UpdateArchive::create_in(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("create the folder of the update archive", ec.message());
    ::chmod(folder.c_str(), 0700);
  }
  auto file = unnamed_file(folder);
  KESTRO_TRY(file);
  UpdateArchive archive;
  archive.file_ = std::make_shared<app::UniqueFd>(std::move(*file));
  return archive;
}

Result<UpdateArchive> UpdateArchive::holding(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes) {
  auto archive = create_in(folder);
  KESTRO_TRY(archive);
  KESTRO_TRY(archive->append(bytes));
  return archive;
}

Status UpdateArchive::append(std::span<const std::uint8_t> bytes) {
  if (!file_) return fail("write the update archive", "no file");
  while (!bytes.empty()) {
    // Each write goes at offset size_, so a short write carries on where it stopped: 100000 bytes
    // written as 65536 and then 34464 raise size_ by 100000.
    const ssize_t written = ::pwrite(file_->get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, because looping on it would never end.
    if (written <= 0) return os_failure("write the update archive");
    size_ += static_cast<std::uint64_t>(written);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> UpdateArchive::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (!file_ || offset >= size_) return std::size_t{0};
  // The read is clamped to the bytes past offset: with size 100, offset 90 and a 64-byte buffer,
  // at most 10 are read, and one pread may return fewer.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
  for (;;) {
    const ssize_t got = ::pread(file_->get(), buffer.data(), wanted, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_failure("read the update archive");
    return static_cast<std::size_t>(got);
  }
}

Status UpdateArchive::for_each_piece(const std::function<Status(std::span<const std::uint8_t>)>& each) const {
  std::vector<std::uint8_t> piece(kPiece);
  for (std::uint64_t offset = 0; offset < size_;) {
    auto got = read_at(offset, piece);
    KESTRO_TRY(got);
    // A zero count before size_ is reached means the file holds fewer bytes than were recorded.
    if (*got == 0) return fail("read the update archive", "it ends early");
    KESTRO_TRY(each(std::span<const std::uint8_t>(piece.data(), *got)));
    offset += *got;
  }
  return {};
}

}  // namespace kestro::platform
