/*
 * Replaces fsync in the test binary: while a FailingDirectoryFlush is alive, fsync on a directory
 * fails with EIO and is counted.
 */
#include "failing_directory_flush.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> refusing{false};
std::atomic<int> refused_count{0};

}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  if (refusing.load() && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    refused_count.fetch_add(1);
    errno = EIO;
    return -1;
  }
  // Other calls go to the kernel through syscall, because this definition takes the place of the
  // library's fsync.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace kestro::testing {

FailingDirectoryFlush::FailingDirectoryFlush() {
  refused_count.store(0);
  refusing.store(true);
}
FailingDirectoryFlush::~FailingDirectoryFlush() { refusing.store(false); }
int FailingDirectoryFlush::refused() const { return refused_count.load(); }

}  // namespace kestro::testing
