/*
 * Replaces the C library's fsync and write for the whole test program. Each one fails only while
 * its guard raises a shared atomic flag, and only for directories (fsync) or regular files
 * (write). Every other call goes to the kernel through syscall. The guards only flip these flags,
 * so a failure begins and ends with the guard's scope, on every thread.
 */
#include "failing_disk.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> refusing{false};
std::atomic<int> refused_count{0};
std::atomic<bool> disk_full{false};

}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  if (refusing.load() && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    refused_count.fetch_add(1);
    errno = EIO;
    return -1;
  }
  // Goes to the kernel directly: calling fsync here would reach this same function again.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  struct stat info {};
  if (disk_full.load() && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    errno = ENOSPC;
    return -1;
  }
  return ::syscall(SYS_write, fd, bytes, count);
}

namespace kestro::testing {

FailingDirectoryFlush::FailingDirectoryFlush() {
  refused_count.store(0);
  refusing.store(true);
}
FailingDirectoryFlush::~FailingDirectoryFlush() { refusing.store(false); }
int FailingDirectoryFlush::refused() const { return refused_count.load(); }

FullDisk::FullDisk() { disk_full.store(true); }
FullDisk::~FullDisk() { disk_full.store(false); }

}  // namespace kestro::testing
