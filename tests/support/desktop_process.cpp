/*
 * Starts the desktop application as a child in a process group of its own. Its standard input
 * comes from /dev/null, its output goes into a pipe, and its standard error goes to a unique file
 * under /tmp. A reader thread splits the pipe into lines and appends them to lines_ under mutex_,
 * notifying changed_, which wait_for_line waits on. wait_exit polls waitpid, caches the status and
 * kills whatever is left in the group. The destructor terminates the child before joining the
 * reader, because the reader ends only when no process holds the pipe's write end. desktop_env
 * builds the environment the child is meant to run with.
 */
#include "desktop_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "host_process.hpp"

namespace kestro::testing {

DesktopProcess::DesktopProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                               const std::filesystem::path& cwd, const std::string& executable) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  char err_template[] = "/tmp/kestro-desktop-stderr-XXXXXX";
  // mkstemp rewrites the XXXXXX in place, which is why err_path_ is read from the template after
  // the call.
  const int err_fd = ::mkstemp(err_template);
  err_path_ = err_template;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const std::string program = executable.empty() ? kestro_executable() : executable;
  auto envp = environment_block(env);
  auto argv = argument_block(program, args);
  // Its own process group, so that the web view's helper processes go with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's group id equal to its own pid, so -pid_ later addresses the child
  // and everything it spawned.
  posix_spawnattr_setpgroup(&attributes, 0);
  if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.get(), envp.get()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (err_fd >= 0) ::close(err_fd);
  // The parent's copy of the write end was closed just above. Without that, read would never
  // return end of file and the destructor's join would hang.
  out_fd_ = out_pipe[0];
  reader_ = std::thread([this] {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_fd_, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(n));
      // An incomplete last line stays in pending until its line feed arrives. For example, "a\nb"
      // appends "a" and keeps "b".
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
      }
    }
  });
}

DesktopProcess::~DesktopProcess() {
  terminate();
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

bool DesktopProcess::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate scans every line collected so far, so a line printed before the call also
  // counts. It needs an exact whole-line match.
  return changed_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

std::vector<std::string> DesktopProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> DesktopProcess::wait_exit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // The web view's helpers belong to the same group.
      ::kill(-pid_, SIGKILL);
      return status_;
    }
    // The loop polls every 10 ms. A limit of 0 checks once, which is what running() relies on.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string DesktopProcess::error_text() const {
  std::ifstream in(err_path_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DesktopProcess::output() const {
  std::string text;
  for (const auto& line : lines()) text += line + "\n";
  // The stderr file is reread on each call, so wait_for_output sees new text from both streams.
  return text + error_text();
}

bool DesktopProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
  return eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

void DesktopProcess::terminate() {
  // If the child has not ended within 10 s of SIGTERM, the whole group gets SIGKILL, with a
  // further 10 s to reap it.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(10))) {
    ::kill(-pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
}

std::string fixture_app_executable() { return std::string(KESTRO_BINARY_DIR) + "/tests/kestro_fixture_app"; }

std::map<std::string, std::string> desktop_env(const std::filesystem::path& root,
                                               const std::map<std::string, std::string>& overrides) {
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "runtime");
  // owner_all alone gives mode 0700, as an XDG runtime folder needs.
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {
      {"HOME", (root / "home").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
      {"XDG_DATA_HOME", (root / "xdg-data").string()},
      {"KESTRO_CONFIG_DIR", (root / "config").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"},
  };
  // Only these host variables pass through, and only when set. Overrides are applied last, so an
  // override of DISPLAY replaces the host's value.
  for (const char* name : {"PATH", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_COOKIE"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  for (const auto& [name, value] : overrides) env[name] = value;
  return env;
}

}  // namespace kestro::testing
