#pragma once
// Reading sound files (for diagnostic dictation from a WAV file). On Linux: libsndfile and its codec
// libraries, in the backend module libkestro_sndfile.so, loaded when the first file is opened.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/result.hpp"

namespace kestro::platform {

struct SoundFileFormat {
  bool wav_container = false;  // RIFF WAVE, WAVE_FORMAT_EXTENSIBLE or RF64
  int integer_bits = -1;       // 8, 16, 24 or 32 for integer samples; 0 for 32-bit floats; -1 otherwise
  int channels = 0;
  int sample_rate = 0;
  std::int64_t frames = 0;
};

class SoundFile {
 public:
  virtual ~SoundFile() = default;
  virtual const SoundFileFormat& format() const = 0;
  // Interleaved frames, at most `frames`; the count read, or a negative count on failure.
  virtual std::int64_t read_floats(float* out, std::int64_t frames) = 0;
  // Integer samples as the library gives them: scaled to the full 32-bit range.
  virtual std::int64_t read_integers(int* out, std::int64_t frames) = 0;
  // Whether a call failed, and the library's text for the file's state.
  virtual bool failed() const = 0;
  virtual std::string error_text() const = 0;
};

// Fails with the library's text, or with the module loader's text.
Result<std::unique_ptr<SoundFile>> open_sound_file(const std::filesystem::path& path);

}  // namespace kestro::platform
