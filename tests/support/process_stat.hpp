#pragma once
// A process's state, parent and short name, read from /proc/PID/stat.

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kestro::testing {

struct ProcessStat {
  std::string name;  // the kernel's short name: the program's first 15 characters
  char state = '?';  // 'Z' for a process that ended and was not reaped yet
  pid_t parent = 0;
};

// Nothing when the process is gone.
inline std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // One line. A process that ends between the opening and the reading fails the read (ESRCH): getline
  // takes that as an empty line, where reading through a stream buffer iterator would throw.
  std::string text;
  std::getline(in, text);
  // The name is in parentheses and may itself hold spaces and parentheses.
  const auto name_start = text.find('(');
  const auto name_end = text.rfind(')');
  if (name_start == std::string::npos || name_end == std::string::npos || name_end < name_start) return std::nullopt;
  ProcessStat stat;
  stat.name = text.substr(name_start + 1, name_end - name_start - 1);
  std::istringstream fields(text.substr(name_end + 1));
  long parent = 0;
  fields >> stat.state >> parent;
  if (!fields) return std::nullopt;
  stat.parent = static_cast<pid_t>(parent);
  return stat;
}

}  // namespace kestro::testing
