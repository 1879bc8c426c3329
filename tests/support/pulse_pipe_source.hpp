#pragma once
// The private PulseAudio server of the test run: a check that it is there, and pipe sources loaded for one
// test under names of their own (so tests may run side by side on one server) and unloaded at its end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestro::testing {

// Runs a command (no shell) and gives its standard output, or nothing when it failed.
std::optional<std::string> run_command(std::vector<std::string> args);

// Whether PULSE_SERVER points at a server; a test failure when the rigs were started without one.
bool pulse_rig_available();

#define REQUIRE_PULSE()                                                                \
  do {                                                                                 \
    if (!::kestro::testing::pulse_rig_available()) GTEST_SKIP() << "no PulseAudio server"; \
  } while (false)

class PipeSource {
 public:
  PipeSource(const std::string& format, std::uint32_t rate, int channels, const std::string& description);
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  bool loaded() const { return module_ >= 0; }
  const std::string& name() const { return name_; }
  // The description given, followed by the source's name: what capture lists as the device's name.
  const std::string& description() const { return description_; }
  void unload();
  // From a thread of its own: a write into a full FIFO waits for the server to read. Writes of at most
  // `piece` bytes (no more than the pipe's atomic size, and whole frames) never leave the server a partial
  // frame to read, whatever the frame size.
  std::thread write_async(std::string bytes, std::size_t piece = SIZE_MAX) const;
  const std::filesystem::path& fifo() const { return fifo_; }

 private:
  TempDir dir_;
  std::string name_;
  std::string description_;
  std::filesystem::path fifo_;
  int module_ = -1;
};

}  // namespace kestro::testing
