#pragma once
// Runs the real `kestro --kestro-headless-native-host` as a child process with a given environment and
// standard input, and collects its answer and exit status.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

struct HostRun {
  std::string out;
  std::string err;
  int status = -1;
  long peak_memory_kib = 0;  // the child's largest resident set
};

// `env` is the child's whole environment (nothing is inherited).
HostRun run_host(const std::string& input, const std::map<std::string, std::string>& env);
// The executable with the given arguments after the program name; standard error is collected too.
HostRun run_kestro(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& env);

std::string kestro_executable();

}  // namespace kestro::testing
