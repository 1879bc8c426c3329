#pragma once
// The descriptors that peers of the application's sockets may never take: without a free one, GLib and
// WebKit end the whole application the next time they start a thread or a main loop. Both of the
// application's listeners (the settings owner's and the single-instance guard's) leave a waiting peer in
// the backlog rather than accept it into the reserve. Header-only: the backend modules use it too.

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstddef>

namespace kestro::platform {

inline constexpr std::size_t kDescriptorReserve = 16;

// Whether one more open descriptor would eat into the reserve.
inline bool descriptors_run_short(std::size_t reserve = kDescriptorReserve) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return errno == EMFILE || errno == ENFILE;
  std::size_t open = 0;
  while (const dirent* entry = ::readdir(listing)) open += entry->d_name[0] == '.' ? 0 : 1;
  ::closedir(listing);
  // The listing's own descriptor was among them, and it is free again.
  return open + reserve > limit.rlim_cur;
}

}  // namespace kestro::platform
