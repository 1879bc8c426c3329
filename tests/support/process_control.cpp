#include "support/process_control.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/host_process.hpp"

namespace kestro::testing {

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

Result<std::uint64_t> limit_descriptors(pid_t pid, std::uint64_t limit) {
  rlimit old{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &old) != 0) return fail("read the descriptor limit", std::strerror(errno));
  rlimit wanted = old;
  wanted.rlim_cur = limit;
  if (::prlimit(pid, RLIMIT_NOFILE, &wanted, nullptr) != 0) return fail("set the descriptor limit", std::strerror(errno));
  return old.rlim_cur;
}

Result<std::string> log_glib_warning(pid_t pid, const std::string& text) {
  // The process's first thread is its main thread: the one that called `main` (its id is the process's).
  // G_LOG_LEVEL_WARNING is 1 << 4. Without GLib's debug symbols the call is cast to what g_log returns.
  const std::string call = "call (void)g_log((const char*)0, 16, \"%s\", \"" + text + "\")";
  const HostRun run = run_program("/usr/bin/gdb", {"--batch", "--nx", "-p", std::to_string(pid), "-ex", "thread 1", "-ex", call, "-ex", "detach"},
                                  "", {{"PATH", "/usr/bin:/bin"}}, {.time_limit = std::chrono::seconds(240)});
  if (run.timed_out) return fail("gdb did not end: " + run.out + run.err);
  if (run.status != 0) return fail("gdb ended with " + std::to_string(run.status) + ": " + run.out + run.err);
  return run.out + run.err;
}

}  // namespace kestro::testing
