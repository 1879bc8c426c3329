#pragma once
// Processes of this machine seen through /proc.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

// `root` and its running descendants, parents before their children (one that ended but is not reaped
// yet is not counted).
std::vector<pid_t> process_tree(pid_t root);

// The web engine's running page processes among the descendants of `root` (one that ended but is not
// reaped yet is not counted).
std::vector<pid_t> web_processes_under(pid_t root);

// The children of `parent` that ended and are not reaped yet (zombies).
std::vector<pid_t> unreaped_children(pid_t parent);

// One variable of a process's environment as it was started, if it has it.
std::optional<std::string> environment_value(pid_t pid, const std::string& name);

}  // namespace kestro::testing
