#pragma once
// Audio input as the engine needs it: a host with input devices, each with a default configuration, and
// input streams that deliver interleaved buffers to a data callback on the audio system's own thread.
//
// Contract of every implementation: destroying an `InputStream` returns only after its callbacks have
// finished, and no callback of that stream runs afterwards. A device that disappears while a stream runs
// ends that stream through the error callback; the stream never moves to another device on its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/result.hpp"

namespace kestro::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "U8", "F64", ...
constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "unknown";
}

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

// One delivered buffer of interleaved samples, in the format the stream was built with. Streams are only
// built for these three formats.
using InputSamples =
    std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

using DataCallback = std::function<void(const InputSamples&)>;
using ErrorCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual bool offers_input() const = 0;
  virtual Result<std::string> name() const = 0;
  virtual Result<StreamConfig> default_input_config() const = 0;
  // The stream stays silent until `play`.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual Result<std::vector<std::shared_ptr<AudioDevice>>> devices() = 0;
  // Null when the system has no default input device; an error when it cannot be asked (its sound server
  // does not answer), which is no missing microphone.
  virtual Result<std::shared_ptr<AudioDevice>> default_input_device() = 0;
};

// The audio system of this platform (PulseAudio on Linux). Each call gives a host of its own.
std::shared_ptr<AudioHost> default_audio_host();

}  // namespace kestro::platform
