#pragma once
// The real desktop application (`kestro`, optionally with arguments) as a child process of a test: its
// standard output is collected line by line, its standard error into a file, and it is stopped (SIGTERM,
// then SIGKILL, its whole process group with the web view's helpers) when the handle goes away.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace kestro::testing {

class DesktopProcess {
 public:
  // `env` is the child's whole environment; `cwd` its working directory (the test's when empty); `program`
  // the executable (`kestro` when empty).
  DesktopProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                 const std::filesystem::path& cwd = {}, const std::string& program = {});
  ~DesktopProcess();
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits until standard output holds `line` (without its line break); false after `limit`.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit);
  std::vector<std::string> lines() const;
  // The exit status once the process has ended (-1 for a signal); nothing after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running() { return started() && !wait_exit(std::chrono::milliseconds(0)); }
  std::string error_text() const;
  // Standard output's lines so far, then standard error: what a failing test shows, and what it searches
  // for the application's diagnostic lines.
  std::string output() const;
  // Waits until output() holds `text`; false after `limit`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  void terminate();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::filesystem::path err_path_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// The desktop application built with the fixture front end (tests/fixtures/frontend_dist), whose page
// reports what it sees of the bridge into settings.json.
std::string fixture_app_executable();

// A minimal environment for a desktop run under the test display: HOME, the XDG folders (the runtime
// folder, 0700, is `root`/runtime) and the KESTRO_CONFIG_DIR override under `root`, DISPLAY, PATH, the
// session bus and the audio server of the rigs when they are set; `overrides` replace or add entries.
std::map<std::string, std::string> desktop_env(const std::filesystem::path& root,
                                               const std::map<std::string, std::string>& overrides = {});

}  // namespace kestro::testing
