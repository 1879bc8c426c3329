#pragma once
// The real desktop application (`kestro` without a switch) as a child process of a test, with its own
// HOME, configuration and runtime folders; standard output and error go to a file the test reads.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace kestro::testing {

class DesktopProcess {
 public:
  // `env` adds to (or replaces in) the private environment: HOME, XDG folders, KESTRO_CONFIG_DIR,
  // NO_AT_BRIDGE=1, GDK_BACKEND=x11, and DISPLAY from this process.
  explicit DesktopProcess(const std::map<std::string, std::string>& env);
  ~DesktopProcess();  // kills a child that still runs
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once the child has exited within `limit`; nothing when it still runs (or was killed
  // by a signal).
  std::optional<int> wait_for_exit(std::chrono::seconds limit);
  bool running();
  // Everything written to standard output and error so far.
  std::string output() const;
  // Waits until the output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) const;

  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
  std::filesystem::path runtime_dir_;
  std::filesystem::path output_file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kestro::testing
