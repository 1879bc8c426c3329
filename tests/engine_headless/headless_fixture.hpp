/*
 * Provides a WAV writer that builds each header and sample byte by hand, plus a RunRig that
 * supplies everything a headless run reads. RunRig installs the generated transducer in its
 * temporary root as it is constructed. Each call to context() builds a RunContext whose detector
 * factory creates a new StandInDetector and counts it. The audio host factory and capture window
 * are copied when context() is called, so tests assign them before asking for a context.
 * StandInDetector copies a fixture model into the Smart Turn directory, pins it by digest and
 * size, and resolves through that pin.
 */
#pragma once
// What the runner tests share: WAV files written byte by byte (so the reader is checked against an
// independent writer), the generated transducer and a Smart Turn stand-in installed in a temporary model
// store, and a run context over them with fixed accessibility answers and a recording key sink.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/headless.hpp"
#include "engine/smart_turn.hpp"
#include "fixtures/paths.hpp"
#include "fixtures/signals.hpp"
#include "model_download/errors.hpp"
#include "model_download/selection.hpp"
#include "model_download/store.hpp"
#include "platform/accessibility.hpp"
#include "platform/recording_key_sink.hpp"
#include "support/installed_model.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

// The four sample encodings that write_wav can produce, named by width and kind.
enum class WavEncoding { U8, S16, S24, F32 };

// Bits per sample for each encoding. The trailing 0 is reached only by a value outside the
// enumerators.
inline std::uint16_t bits_of(WavEncoding encoding) {
  switch (encoding) {
    case WavEncoding::U8: return 8;
    case WavEncoding::S16: return 16;
    case WavEncoding::S24: return 24;
    case WavEncoding::F32: return 32;
  }
  return 0;
}

// Appends the lowest byte first: 0x1234 with bytes = 2 appends 0x34, then 0x12.
inline void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A canonical RIFF/WAVE file; integer encodings round and clamp the samples to their range.
inline void write_wav(const std::filesystem::path& path, WavEncoding encoding, std::uint16_t channels,
                      std::uint32_t rate, std::span<const float> interleaved) {
  const std::uint16_t bits = bits_of(encoding);
  // Bytes per frame across all channels: 2 channels of S16 make 4.
  const std::uint32_t block = channels * (bits / 8u);
  std::string data;
  for (float sample : interleaved) {
    if (encoding == WavEncoding::F32) {
      std::uint32_t word = 0;
      // Floats are stored as their raw IEEE bit pattern, so 1.5 survives unclamped.
      std::memcpy(&word, &sample, 4);
      put_le(data, word, 4);
      continue;
    }
    // 2^(bits-1): 128 for U8, 32768 for S16, 8388608 for S24.
    const double scale = std::ldexp(1.0, bits - 1);
    // Rounds, then clamps to [-scale, scale-1]. For S16, 1.5 becomes 49152 and is clamped to
    // 32767, and -1.0 becomes -32768.
    const double clamped = std::fmin(std::fmax(std::round(sample * scale), -scale), scale - 1);
    const auto value = static_cast<std::int64_t>(clamped);
    // 8-bit WAV is unsigned with 128 as zero: 0.5 becomes 64 + 128 = 192. The other widths write
    // the two's-complement low bytes.
    if (encoding == WavEncoding::U8) put_le(data, static_cast<std::uint64_t>(value + 128), 1);
    else put_le(data, static_cast<std::uint64_t>(value), bits / 8);
  }
  std::string file = "RIFF";
  // The RIFF size counts what follows it: 4 for "WAVE", 24 for the fmt chunk and 8 for the data
  // header, plus the data.
  put_le(file, 36 + data.size(), 4);
  file += "WAVEfmt ";
  put_le(file, 16, 4);
  // Format tag 3 marks IEEE float and 1 marks integer PCM.
  put_le(file, encoding == WavEncoding::F32 ? 3 : 1, 2);
  put_le(file, channels, 2);
  put_le(file, rate, 4);
  // Byte rate is the sample rate times the block size, widened first so the product cannot wrap in
  // 32 bits.
  put_le(file, std::uint64_t{rate} * block, 4);
  put_le(file, block, 2);
  put_le(file, bits, 2);
  file += "data";
  put_le(file, data.size(), 4);
  file += data;
  write_file(path, file);
}

inline std::vector<float> silence(std::size_t count) { return std::vector<float>(count, 0.0f); }

// Concatenates the parts in the order given.
inline std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline const char* kTransducerId = "parakeet-tdt-0.6b-v3-int8";

// The generated transducer (tone -> "hello world") as the installed Parakeet model.
inline void install_transducer(const std::filesystem::path& root, const std::string& id = kTransducerId) {
  install_generated_speech_model(root, GeneratedFamily::Transducer, id);
}

// The end-of-turn detector over a Smart Turn stand-in pinned to its own digest.
class StandInDetector final : public engine::CompletionDetector {
 public:
  // Copies the named fixture into the store's Smart Turn directory, overwriting any earlier copy,
  // and pins its SHA-256 and size. It then writes a sentinel describing that file and builds a
  // context whose resolver accepts only the pinned file.
  StandInDetector(const std::filesystem::path& root, const std::string& stand_in, std::string language)
      : language_(std::move(language)) {
    namespace fs = std::filesystem;
    const fs::path dir = model_download::smart_turn_dir(root);
    fs::create_directories(dir);
    const fs::path file = dir / stand_in;
    fs::copy_file(fixture_dir() / "smart_turn" / stand_in, file, fs::copy_options::overwrite_existing);
    pin_ = model_download::FilePin{model_download::sha256_file(file).value(), fs::file_size(file)};
    model_download::SmartTurnSentinel record{"smartTurn", "smart-turn-v3.2-cpu", "3.2", "rev",
                                             model_download::SentinelFile{"onnx", stand_in, pin_.size, pin_.sha256},
                                             "1"};
    // Without the sentinel, the constructor stops with an exception instead of returning a
    // detector without its installed model.
    if (!model_download::write_smart_turn_sentinel(dir, record)) throw std::runtime_error("install stand-in");
    context_ = engine::DetectionContext{
        root,
        [pin = pin_](const fs::path& at) { return model_download::resolved_smart_turn_model_in_with_pin(at, pin); },
        [](std::string_view language) { return model_download::smart_turn_supports_language(language); },
        &sessions_,
        [](std::string_view) {},
    };
  }

  std::expected<engine::CompletionResult, engine::CompletionDetectorError> detect_completion(
      std::span<const float> turn_audio) override {
    // Each call goes through detect_completion_in with the context and language fixed at
    // construction.
    return engine::detect_completion_in(context_, 1, language_, turn_audio);
  }

 private:
  std::string language_;
  model_download::FilePin pin_;
  // context_ holds the address of this cache. Declaring the cache first means it is constructed
  // before context_ and destroyed after it.
  engine::smart_turn::SmartTurnSessionCache sessions_;
  engine::DetectionContext context_;
};

// A model store with the transducer and a stand-in answering 0.9, and everything else a run reads.
struct RunRig {
  TempDir root;
  platform::FixedAccessibility accessibility;
  platform::RecordingKeySink keys;
  std::string stand_in = "constant_0.9.onnx";
  // The default factory returns an empty pointer, so microphone runs need a test to supply a host.
  engine::AudioHostFactory audio_host = [] { return std::shared_ptr<platform::AudioHost>(); };
  // The default window returns at once and delivers no audio.
  engine::headless::CaptureWindow capture_window = [](std::chrono::milliseconds) {};
  // Incremented each time a run asks the context's factory for a detector.
  int detectors_made = 0;

  RunRig() { install_transducer(root.path()); }

  // The detector factory captures this, so the rig must outlive any context it returns.
  engine::headless::RunContext context() {
    return engine::headless::RunContext{
        root.path(),
        [this](std::uint64_t, std::string_view language) {
          ++detectors_made;
          return std::make_shared<StandInDetector>(root.path(), stand_in, std::string(language));
        },
        audio_host,
        capture_window,
        &accessibility,
        &keys,
        engine::StreamingEnvironment{[](std::string_view) {},
                                     [](std::string_view language) {
                                       return model_download::smart_turn_supports_language(language);
                                     }},
        &engine::asr::library_functions(),
    };
  }
};

}  // namespace kestro::testing
