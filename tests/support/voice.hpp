#pragma once
// A voice for the tests that dictate into the real application: it speaks into a pipe source of the audio
// server at the pace of speech.

#include <string>
#include <vector>

#include "app/unique_fd.hpp"
#include "support/pulse_pipe_source.hpp"

namespace kestro::testing {

// Speaks into a pipe source: the FIFO open for writing for the voice's life. A pipe source has no clock,
// so the samples go in tenths of a second, each a tenth of a second after the one before.
class Voice {
 public:
  explicit Voice(const PipeSource& microphone);
  bool open() const { return static_cast<bool>(fifo_); }
  void silence(double seconds);
  // The tone the generated recogniser hears as "hello world" (or the words it was installed saying).
  void tone(double seconds);

 private:
  void say(const std::vector<float>& samples);
  app::UniqueFd fifo_;
};

// Samples as 16-bit little-endian PCM, clamped to their range.
std::string pcm16(const std::vector<float>& samples);

}  // namespace kestro::testing
