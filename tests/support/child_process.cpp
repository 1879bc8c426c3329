/*
 * Runs a child with posix_spawn. Its standard input and output are pipes that the parent keeps,
 * and its standard error goes to a file in the object's own temporary folder. Output is read on
 * demand through buffered_. wait or exit_status reaps the child once and caches the result in
 * status_, then sets pid_ to -1, so later calls and the destructor do not signal or wait on that
 * id again. run_shell is a separate one-shot helper built on popen.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace kestro::testing {
namespace {

// A normal exit keeps its code, and a death by signal maps as a shell does: SIGKILL (9) gives 128
// + 9 = 137.
int status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status); }

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions still give the child
  // its descriptors 0 and 1.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  const auto err_path = (dir_ / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // envp replaces the whole environment, and posix_spawn does not search PATH, so argv[0] must be
  // a path. If the spawn fails, pid_ is -1 and started() is false.
  if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The child's pipe ends are already closed in the parent. read_line therefore sees end of file
  // once the child's output closes, and the child sees end of input after close_input.
  input_ = in_pipe[1];
  output_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
  close_input();
  if (output_ >= 0) ::close(output_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

std::string ChildProcess::read_line() {
  for (;;) {
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // On end of file or a read error, whatever partial line is buffered comes back once, and empty
    // strings follow after that.
    if (n <= 0) return std::exchange(buffered_, std::string());
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::write_input(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(input_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = status_of(status);
  return *status_;
}

std::optional<int> ChildProcess::exit_status() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    status_ = status_of(status);
  }
  return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (exit_status() || pid_ <= 0) return status_.value_or(-1);
  ::kill(pid_, SIGTERM);
  // A child that is still running after `grace` gets SIGKILL, and wait then blocks until it is
  // reaped.
  if (!eventually([this] { return exit_status().has_value(); }, grace)) ::kill(pid_, SIGKILL);
  return wait();
}

std::string ChildProcess::error_output() const { return read_file(dir_ / "stderr"); }

std::pair<int, std::string> run_shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, {}};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // A death by signal gives -1 here, unlike ChildProcess's 128 + signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace kestro::testing
