/*
 * Counts this process's threads through /proc and waits for that count to reach a value.
 */
#include "support/process_threads.hpp"

#include <fstream>
#include <string>

#include "support/eventually.hpp"

namespace kestro::testing {

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:\t7" leaves "\t7"; stoul skips the tab, giving 7.
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

bool thread_count_becomes(std::size_t expected) {
  return eventually([expected] { return thread_count() == expected; });
}

}  // namespace kestro::testing
