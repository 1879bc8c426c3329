#pragma once
// Disk failures for this test program: the program's own `fsync` and `write` stand in front of the C
// library's for every caller. Flushing a directory fails (EIO) while a `FailingDirectoryFlush` lives;
// writing to a plain file fails as on a full disk (ENOSPC) while a `FullDisk` lives.

namespace kestro::testing {

class FailingDirectoryFlush {
 public:
  FailingDirectoryFlush();
  ~FailingDirectoryFlush();
  FailingDirectoryFlush(const FailingDirectoryFlush&) = delete;
  FailingDirectoryFlush& operator=(const FailingDirectoryFlush&) = delete;

  // How many directory flushes were refused so far.
  int refused() const;
};

class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

}  // namespace kestro::testing
