/*
 * Turns float samples into 16-bit PCM and writes them into the pipe source's FIFO, a tenth of a
 * second of audio at a time, pausing a tenth of a second between writes.
 */
#include "support/voice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "fixtures/signals.hpp"

namespace kestro::testing {

using namespace std::chrono_literals;

std::string pcm16(const std::vector<float>& samples) {
  std::string bytes;
  for (float sample : samples) {
    // Scaling truncates toward zero: 0.5 gives 16383, and 1.0 and anything above it give 32767.
    const auto value = static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    // Low byte first, then high byte: little-endian.
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>((value >> 8) & 0xff));
  }
  return bytes;
}

// Opening a FIFO for writing without O_NONBLOCK blocks until a reader has it open.
Voice::Voice(const PipeSource& microphone) : fifo_(::open(microphone.fifo().c_str(), O_WRONLY)) {}

void Voice::silence(double seconds) { say(sine(static_cast<std::size_t>(seconds * 16000), 0, 0)); }

void Voice::tone(double seconds) { say(kestro::testing::tone(seconds, 0.1)); }

void Voice::say(const std::vector<float>& samples) {
  const std::string bytes = pcm16(samples);
  // 3200 bytes are 1600 two-byte samples, a tenth of a second at 16000 samples a second, matching
  // the 100 ms pause.
  for (std::size_t at = 0; at < bytes.size(); at += 3200) {
    const std::size_t length = std::min<std::size_t>(3200, bytes.size() - at);
    ASSERT_EQ(::write(fifo_.get(), bytes.data() + at, length), static_cast<ssize_t>(length));
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace kestro::testing
