#include "support/process_control.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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

Result<std::string> run_gdb(pid_t pid, const std::vector<std::string>& commands) {
  std::vector<std::string> args{"--batch", "--nx", "-p", std::to_string(pid)};
  for (const auto& command : commands) {
    args.push_back("-ex");
    args.push_back(command);
  }
  const HostRun run = run_program("/usr/bin/gdb", args, "", {{"PATH", "/usr/bin:/bin"}}, {.time_limit = std::chrono::seconds(240)});
  if (run.timed_out) return fail("gdb did not end: " + run.out + run.err);
  if (run.status != 0) return fail("gdb ended with " + std::to_string(run.status) + ": " + run.out + run.err);
  return run.out + run.err;
}

Result<std::string> log_glib_warning(pid_t pid, const std::string& text) {
  // The process's first thread is its main thread: the one that called `main` (its id is the process's).
  // G_LOG_LEVEL_WARNING is 1 << 4. Without GLib's debug symbols the call is cast to what g_log returns.
  return run_gdb(pid, {"thread 1", "call (void)g_log((const char*)0, 16, \"%s\", \"" + text + "\")", "detach"});
}

std::vector<std::string> gdb_failed_web_process_start(const std::vector<std::string>& last) {
  // Not a call from gdb: the log never returns (the process executes itself again), which gdb would wait
  // for. The main thread's registers are set as for a call of g_log(NULL, G_LOG_LEVEL_ERROR, message)
  // (1 << 2), on an aligned stack below the red zone; gdb puts them in place as it detaches. The text is
  // made by a call, which runs the process for a moment: before `last`.
  std::vector<std::string> commands = {"thread 1",
                                       "set $kestro_message = (char*)strdup(\"readPIDFromPeer: the test ended the new web process\")",
                                       "set $rsp = (void*)((((long)$rsp - 1024) & -16) - 8)",
                                       "set $rdi = 0",
                                       "set $rsi = 4",
                                       "set $rdx = $kestro_message",
                                       "set $rax = 0",
                                       "set $pc = (long)&g_log"};
  commands.insert(commands.end(), last.begin(), last.end());
  commands.push_back("detach");
  return commands;
}

bool thread_sleeps(pid_t pid, pid_t tid) {
  // The number of the system call it waits in: clock_nanosleep (230) or nanosleep (35).
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
  return number == 230 || number == 35;
}

Result<std::string> hold_main_thread(pid_t pid, int seconds) {
  return run_gdb(pid, {"thread 1", "call (unsigned int)sleep(" + std::to_string(seconds) + ")", "detach"});
}

}  // namespace kestro::testing
