#include "support/process_tree.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kestro::testing {

std::vector<pid_t> web_processes_under(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_start = text.find('('), name_end = text.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos) continue;
    std::istringstream rest(text.substr(name_end + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, pid);
    names[pid] = text.substr(name_start + 1, name_end - name_start - 1);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> tree{root};
  for (std::size_t at = 0; at < tree.size(); ++at) {
    auto [first, last] = children.equal_range(tree[at]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
    if (names[tree[at]].starts_with("WebKitWebProces")) found.push_back(tree[at]);
  }
  return found;
}

std::optional<std::string> environment_value(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string prefix = name + "=";
  for (std::string entry; std::getline(file, entry, '\0');) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace kestro::testing
