#pragma once
// A child program that keeps running while the test talks to it: its standard input and output are pipes
// the test holds, its standard error goes to a file. A child still running at the end is killed.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

class ChildProcess {
 public:
  // `argv[0]` is the program; `env` is the whole environment.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output, without its line feed; empty at the end.
  std::string read_line();
  // Writes all of `text` to its standard input; false when it could not.
  bool write_input(std::string_view text);
  void close_input();
  // The exit status, or 128 + the signal.
  int wait();
  // The same once it has ended by itself; none while it runs.
  std::optional<int> exit_status();
  // Ends it: TERM, and KILL when it still runs after `grace`; the exit status as `wait` gives it.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  std::string error_output() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

// Runs a command through the shell and answers its exit status and standard output.
std::pair<int, std::string> run_shell(const std::string& command);

}  // namespace kestro::testing
