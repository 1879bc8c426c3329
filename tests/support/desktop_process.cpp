#include "support/desktop_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "support/host_process.hpp"

namespace kestro::testing {

DesktopProcess::DesktopProcess(const std::map<std::string, std::string>& extra) {
  runtime_dir_ = home_ / "run";
  std::filesystem::create_directories(runtime_dir_);
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
  output_file_ = home_ / "output.log";

  std::map<std::string, std::string> env{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", home_.path().string()},
      {"XDG_RUNTIME_DIR", runtime_dir_.string()},
      {"XDG_CONFIG_HOME", (home_ / "config-home").string()},
      {"XDG_DATA_HOME", (home_ / "data-home").string()},
      {"XDG_CACHE_HOME", (home_ / "cache").string()},
      {"KESTRO_CONFIG_DIR", (home_ / "kestro-config").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"},
  };
  if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
  if (const char* pulse = std::getenv("PULSE_SERVER")) env["PULSE_SERVER"] = pulse;
  for (const auto& [name, value] : extra) env[name] = value;

  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = kestro_executable();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: the web processes it starts go with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

DesktopProcess::~DesktopProcess() {
  if (pid_ > 0 && !status_ && running()) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Whatever of its group is left (web processes) goes too.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

bool DesktopProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  if (done == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  if (done == pid_ && !WIFEXITED(status)) status_ = -WTERMSIG(status);
  return false;
}

std::optional<int> DesktopProcess::wait_for_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!status_ || *status_ < 0) return std::nullopt;
  return status_;
}

std::string DesktopProcess::output() const {
  std::error_code ignored;
  if (!std::filesystem::exists(output_file_, ignored)) return {};
  return read_file(output_file_);
}

bool DesktopProcess::wait_for_output(const std::string& text, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kestro::testing
