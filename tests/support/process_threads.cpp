#include "support/process_threads.hpp"

#include <fstream>
#include <string>

namespace kestro::testing {

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

}  // namespace kestro::testing
