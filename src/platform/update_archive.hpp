#pragma once
// A downloaded update archive, kept on disk from its first byte until it is installed: a file without a
// name (or one removed as soon as it is made), so that however the process ends nothing of it stays
// behind, and an archive of any size costs the process no memory. Its one writer appends to it while it
// downloads; copies share the file afterwards, which is closed when the last one goes.
//
// Built into the core and into the updater's backend module alike.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "app/result.hpp"
#include "app/unique_fd.hpp"

namespace kestro::platform {

class UpdateArchive {
 public:
  UpdateArchive() = default;  // holds no file and no bytes

  // A new, empty archive in `folder`, which is made (private to the user) when missing.
  static Result<UpdateArchive> create_in(const std::filesystem::path& folder);
  // One that holds `bytes`.
  static Result<UpdateArchive> holding(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes);

  Status append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }
  // The bytes from the first on, in pieces of at most 64 KiB, in order; the first failure of `each` ends it.
  Status for_each_piece(const std::function<Status(std::span<const std::uint8_t>)>& each) const;
  // Up to `buffer.size()` bytes from `offset`: how many were read, 0 at the end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  // The file, for a reader that maps it; -1 when there is none.
  int fd() const { return file_ ? file_->get() : -1; }

 private:
  std::shared_ptr<app::UniqueFd> file_;
  std::uint64_t size_ = 0;
};

}  // namespace kestro::platform
