/*
 * Spawns a server whose descriptor 3 is a pipe, and reads the first line written there as its
 * report. start_reporting_child blocks until that line or end of file arrives.
 * stop_reporting_child terminates and reaps the child, and only then closes the read end.
 */
#include "support/reporting_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace kestro::testing {

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with `env` in place of what it names.
std::vector<std::string> environment_with(const std::vector<std::string>& env) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    // Entries are matched on the part before '='. With env holding DISPLAY=:99, an inherited
    // DISPLAY=:0 is dropped and DISPLAY=:99 is appended after the loop.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& e) { return name_of(e) == name_of(inherited); });
    if (!replaced) entries.push_back(inherited);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  return entries;
}

}  // namespace

ReportingChild start_reporting_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ReportingChild child;
  int fds[2];
  if (::pipe(fds) != 0) return child;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe's write end becomes the child's descriptor 3, where the server writes its report.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> entries = environment_with(env);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    child.pid = -1;
    ::close(fds[0]);
    return child;
  }
  child.report_fd = fds[0];
  char c = 0;
  while (::read(child.report_fd, &c, 1) == 1 && c != '\n') child.report += c;
  return child;
}

void stop_reporting_child(ReportingChild& child) {
  if (child.pid > 0) {
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, nullptr, 0);
    child.pid = -1;
  }
  if (child.report_fd >= 0) ::close(child.report_fd);
  child.report_fd = -1;
}

}  // namespace kestro::testing
