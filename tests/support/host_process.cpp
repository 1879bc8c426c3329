#include "host_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestro::testing {

std::string kestro_executable() { return std::string(KESTRO_BINARY_DIR) + "/kestro"; }

HostRun run_host(const std::string& input, const std::map<std::string, std::string>& env) {
  return run_kestro({"--kestro-headless-native-host"}, input, env);
}

HostRun run_kestro(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& env) {
  // A child that exits before reading its input must not end the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  char err_template[] = "/tmp/kestro-stderr-XXXXXX";
  const int err_fd = ::mkstemp(err_template);
  ::unlink(err_template);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = kestro_executable();
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv = {program.data()};
  for (auto& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  HostRun run;
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    if (err_fd >= 0) ::close(err_fd);
    return run;
  }
  std::thread writer([fd = in_pipe[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out_pipe[0]);
  writer.join();
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_memory_kib = usage.ru_maxrss;
  if (err_fd >= 0) {
    ::lseek(err_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(err_fd, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
    ::close(err_fd);
  }
  return run;
}

}  // namespace kestro::testing
