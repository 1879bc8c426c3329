#pragma once
// A program a test starts and keeps running beside it (a window manager, the desktop application): its
// whole environment is given, its standard output and error go to files, and it is stopped (TERM, then
// KILL) at the end if it is still running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

class ChildProcess {
 public:
  // `program` is looked up on the PATH of the environment given.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& env, const std::filesystem::path& output_prefix);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status once it has ended by itself (-1 for a signal); none while it runs.
  std::optional<int> exit_status();
  // Stops it (TERM, and KILL after `grace`) and waits; the exit status, -1 when a signal ended it.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Polls `condition` every 20 ms until it holds or `limit` has passed (a watchdog, never a measurement).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace kestro::testing
