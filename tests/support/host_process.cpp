/*
 * Starts a program as a child with pipes for standard input and output and an unlinked temporary
 * file for standard error. It feeds the input from a second thread while the caller reads the
 * output under an optional deadline, then reaps the child for its status and peak memory. run_host
 * and run_kestro only choose the program and arguments for run_program.
 */
#include "host_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestro::testing {
namespace {

// Only async-signal-safe calls between fork and exec: the parent may run other threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int in_fd, int out_fd,
                             int err_fd, const HostLimits& limits, const rlimit* address_space) {
  // A failed redirection or limit exits with 127, so the parent sees an exit status instead of a
  // program started with the wrong streams or limits.
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0) ::_exit(127);
  if (err_fd >= 0 && ::dup2(err_fd, 2) < 0) ::_exit(127);
  if (address_space != nullptr && ::setrlimit(RLIMIT_AS, address_space) != 0) ::_exit(127);
  if (limits.umask) ::umask(*limits.umask);
  ::execve(program, argv, envp);
  ::_exit(127);
}

void read_until_end_or_deadline(int fd, pid_t pid, const HostLimits& limits, HostRun& run) {
  const auto deadline = limits.time_limit ? std::chrono::steady_clock::now() + *limits.time_limit
                                          : std::chrono::steady_clock::time_point::max();
  char buffer[65536];
  for (;;) {
    int wait_ms = -1;
    if (limits.time_limit) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A poll that times out returns 0 and loops back here, where the used-up time kills the
      // child with SIGKILL and marks the run as timed out.
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        run.timed_out = true;
        return;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, wait_ms);
    // An interrupted poll retries; any other poll failure stops reading as if the output had
    // ended.
    if (polled < 0 && errno != EINTR) return;
    if (polled <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

// Every test and benchmark program lies one folder below the build's top, beside which `kestro` lies: found
// from the running program, so a build that was moved or copied runs its own application.
std::string kestro_executable() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc/self/exe, the build directory compiled into the tests is used instead.
  if (error) return std::string(KESTRO_BINARY_DIR) + "/kestro";
  // Example: a test at /build/tests/unit yields /build/kestro.
  return (self.parent_path().parent_path() / "kestro").string();
}

CStringArray::CStringArray(std::vector<std::string> items) : items_(std::move(items)) {
  // The pointers stay valid because items_ is not changed after this loop; the array ends with the
  // null that exec-style calls expect.
  for (auto& item : items_) pointers_.push_back(item.data());
  pointers_.push_back(nullptr);
}

CStringArray environment_block(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return CStringArray(std::move(entries));
}

CStringArray argument_block(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> items = {program};
  items.insert(items.end(), args.begin(), args.end());
  return CStringArray(std::move(items));
}

HostRun run_host(const std::string& input, const std::map<std::string, std::string>& env, const HostLimits& limits) {
  return run_kestro({"--kestro-headless-native-host"}, input, env, limits);
}

HostRun run_kestro(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& env, const HostLimits& limits) {
  return run_program(kestro_executable(), args, input, env, limits);
}

HostRun run_program(const std::string& executable, const std::vector<std::string>& args, const std::string& input,
                    const std::map<std::string, std::string>& env, const HostLimits& limits) {
  // A child that exits before reading its input must not end the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  // Both pipes are close-on-exec: dup2 onto 0 and 1 clears the flag for those copies only, so the
  // child keeps no other pipe end and the output read sees end of file once the child exits.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  const int stdin_fd = limits.stdin_file ? ::open(limits.stdin_file->c_str(), O_RDONLY | O_CLOEXEC) : in_pipe[0];
  char err_template[] = "/tmp/kestro-stderr-XXXXXX";
  // Unlinked at once, the file lives only through this descriptor, which the child shares as its
  // stderr, so no third pipe has to be drained.
  const int err_fd = ::mkstemp(err_template);
  ::unlink(err_template);
  // Argument and environment arrays are built before fork, since the child may only make
  // async-signal-safe calls.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = executable;
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv = {program.data()};
  for (auto& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);
  rlimit address_space{};
  if (limits.address_space_bytes) address_space = {*limits.address_space_bytes, *limits.address_space_bytes};

  // A stdin file that failed to open skips the fork, and the pid of -1 returns an empty HostRun
  // below.
  const pid_t pid = stdin_fd < 0 ? -1 : ::fork();
  if (pid == 0) {
    exec_child(program.c_str(), argv.data(), envp.data(), stdin_fd, out_pipe[1], err_fd, limits,
               limits.address_space_bytes ? &address_space : nullptr);
  }
  if (limits.stdin_file && stdin_fd >= 0) ::close(stdin_fd);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  HostRun run;
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    if (err_fd >= 0) ::close(err_fd);
    return run;
  }
  // Input is written on its own thread: a child that fills the output pipe before reading all its
  // input would otherwise block both sides. Once nothing reads the pipe, the write fails and the
  // thread stops.
  std::thread writer([fd = in_pipe[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  read_until_end_or_deadline(out_pipe[0], pid, limits, run);
  ::close(out_pipe[0]);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  writer.join();
  // A child killed at the deadline normally has status -1 and signal SIGKILL.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.peak_memory_kib = usage.ru_maxrss;
  if (err_fd >= 0) {
    char buffer[65536];
    ::lseek(err_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(err_fd, buffer, sizeof buffer)) > 0;) {
      run.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(err_fd);
  }
  return run;
}

}  // namespace kestro::testing
