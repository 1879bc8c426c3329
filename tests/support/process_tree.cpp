/*
 * Scans /proc to build a breadth-first tree of a process's running descendants. It also filters
 * that tree for web page processes, finds the zombie children of a parent, and reads one
 * environment variable of a process. Entries without a readable stat are skipped in every scan.
 */
#include "support/process_tree.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/process_stat.hpp"

namespace kestro::testing {

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries such as "self" or "meminfo" give atoi 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    const auto stat = process_stat(pid);
    if (!stat || stat->state == 'Z') continue;  // ended; only not reaped yet
    children.emplace(stat->parent, pid);
  }
  std::vector<pid_t> tree{root};
  // Breadth-first over a vector that grows while it is walked, so appended children are visited in
  // turn after their parents. It indexes rather than iterates because push_back may reallocate.
  for (std::size_t at = 0; at < tree.size(); ++at) {
    auto [first, last] = children.equal_range(tree[at]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::vector<pid_t> web_processes_under(pid_t root) {
  std::vector<pid_t> found;
  for (pid_t pid : process_tree(root)) {
    const auto stat = process_stat(pid);
    if (stat && stat->state != 'Z' && stat->name.starts_with("WebKitWebProces")) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> unreaped_children(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    const auto stat = process_stat(pid);
    if (stat && stat->state == 'Z' && stat->parent == parent) found.push_back(pid);
  }
  return found;
}

std::optional<std::string> environment_value(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string prefix = name + "=";
  // environ holds NUL-separated NAME=value entries. Matching "PATH=" rather than "PATH" keeps a
  // PATHEXT entry from matching. An unreadable file yields no entries and so nullopt.
  for (std::string entry; std::getline(file, entry, '\0');) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace kestro::testing
