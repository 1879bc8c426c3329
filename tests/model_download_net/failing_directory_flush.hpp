#pragma once
// Flushing a directory to disk fails (EIO) in this test program while a `FailingDirectoryFlush` lives:
// the program's own `fsync` stands in front of the C library's for every caller.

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

}  // namespace kestro::testing
