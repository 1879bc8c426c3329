#pragma once
// Another process of this machine as the system names it: its id, program and command line, for the
// lines that say which process holds something up. Header-only: the backend modules use it too.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestro::platform {

struct ProcessInfo {
  std::string pid;
  std::string program;                 // its executable; empty when the system does not say
  std::vector<std::string> arguments;  // its command line after the program name

  // "process <id> (<program>)", or "process <id>" without the program.
  std::string description() const { return program.empty() ? "process " + pid : "process " + pid + " (" + program + ")"; }
};

// What the system says of process `pid` (its id alone when it says nothing more).
inline ProcessInfo process_info(const std::string& pid) {
  ProcessInfo info{pid, {}, {}};
  std::ifstream command_line("/proc/" + pid + "/cmdline", std::ios::binary);
  for (std::string argument; std::getline(command_line, argument, '\0');) info.arguments.push_back(std::move(argument));
  if (!info.arguments.empty()) info.arguments.erase(info.arguments.begin());
  char program[PATH_MAX];
  const ssize_t size = ::readlink(("/proc/" + pid + "/exe").c_str(), program, sizeof program - 1);
  if (size > 0) info.program.assign(program, static_cast<std::size_t>(size));
  return info;
}

// Whether process `pid` still runs (also when it is stopped); one that ended and awaits its parent
// counts as ended.
inline bool process_runs(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state != 'Z' && state != 'X';
}

// The processes whose parent is this process now, reaped or not.
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (name) state ppid ...": the name may hold anything, the last ')' ends it.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 4 >= text.size()) continue;
    if (std::atoi(text.c_str() + name_end + 4) == self) children.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return children;
}

}  // namespace kestro::platform
