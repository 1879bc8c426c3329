#pragma once
// Runs the real `kestro --kestro-headless-native-host` as a child process with a given environment and
// standard input, and collects its answer and exit status.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestro::testing {

struct HostRun {
  std::string out;
  std::string err;
  int status = -1;     // the exit status; -1 when the child did not exit by itself
  int signal = 0;      // the signal that ended the child, 0 when it exited
  bool timed_out = false;
  long peak_memory_kib = 0;  // the child's largest resident set
};

// What the child is given beyond its environment and input.
struct HostLimits {
  // A watchdog, not a measurement: a child still running then is killed and reported as timed out.
  std::optional<std::chrono::seconds> time_limit;
  // RLIMIT_AS of the child, so that an unbounded allocation fails there instead of eating the machine.
  std::optional<std::uint64_t> address_space_bytes;
  // Standard input from this file instead of the input text.
  std::optional<std::filesystem::path> stdin_file;
  std::optional<mode_t> umask;
};

// `env` is the child's whole environment (nothing is inherited).
HostRun run_host(const std::string& input, const std::map<std::string, std::string>& env,
                 const HostLimits& limits = {});
// The executable with the given arguments after the program name; standard error is collected too.
HostRun run_kestro(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& env, const HostLimits& limits = {});

// Any program, by its path, the same way.
HostRun run_program(const std::string& executable, const std::vector<std::string>& args, const std::string& input,
                    const std::map<std::string, std::string>& env, const HostLimits& limits = {});

std::string kestro_executable();

// Owned texts and the null-terminated pointer array over them that posix_spawn takes.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> items);
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> pointers_;
};

// "NAME=value" entries of `env`.
CStringArray environment_block(const std::map<std::string, std::string>& env);
// The program followed by `args`.
CStringArray argument_block(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestro::testing
