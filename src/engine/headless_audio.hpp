#pragma once
// The audio of a diagnostic dictation: a WAV file, or a microphone capture of fixed length, turned into a
// feed of chunks followed by trailing silence, and the producer that hands the feed to the streaming loop
// (in real time when asked). The feed makes each chunk only when it is taken: a WAV file is read and
// downmixed one chunk at a time, and a long trailing silence never exists in memory at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "engine/audio.hpp"
#include "engine/streaming.hpp"
#include "platform/sound_file.hpp"

namespace kestro::engine::headless {

// A WAV file open for reading, a run of frames at a time. Integer samples are divided by 2^(bits - 1)
// (8-bit unsigned ones re-centred first), float samples are taken as they are.
class WavReader {
 public:
  // Errors: "open WAV <path>: <cause>", then the header check.
  static Result<WavReader> open(const std::filesystem::path& path);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint64_t frames() const { return frames_; }

  // The next frames, at most `count`, as interleaved samples; empty at the end of the file. Errors:
  // "decode WAV samples: <cause>".
  Result<std::vector<float>> read(std::uint64_t count);

 private:
  WavReader(std::unique_ptr<platform::SoundFile> file, int bits, std::uint16_t channels, std::uint32_t sample_rate,
            std::uint64_t frames);

  std::unique_ptr<platform::SoundFile> file_;
  int bits_;  // 0 for floats
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::uint64_t frames_;
  std::vector<int> raw_;
};

// Interleaved samples in -1.0 to 1.0 as the file holds them, before any downmix.
struct WavAudio {
  std::vector<float> samples;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// The whole file at once, with the errors of `WavReader`.
Result<WavAudio> read_wav(const std::filesystem::path& path);

inline constexpr const char* kWavHeaderInvalid = "WAV must have at least one channel and a sample rate";

// chunk_ms × rate ÷ 1000 samples (integer division, in 64 bits), at least 1.
std::uint64_t chunk_length(std::uint32_t chunk_ms, std::uint32_t sample_rate);

inline constexpr std::uint32_t kSilenceRate = 16000;

// trailing_ms of zeros at 16 kHz in chunks of chunk_ms (the last one shorter).
class TrailingSilence {
 public:
  TrailingSilence(std::uint32_t trailing_ms, std::uint32_t chunk_ms);
  std::uint64_t chunk_count() const;
  std::uint64_t samples_left() const { return remaining_; }
  std::optional<AudioChunk> next();

 private:
  std::uint64_t chunk_length_;
  std::uint64_t remaining_;
};

// The source's chunks in order, then the trailing silence.
class ChunkFeed {
 public:
  // A file's frames, downmixed to mono, in pieces of `chunk_length` frames (the last may be shorter),
  // each read when it is taken.
  static ChunkFeed read(WavReader file, std::uint64_t chunk_length);
  // Chunks as a device delivered them.
  static ChunkFeed captured(std::vector<AudioChunk> chunks);

  void append_silence(TrailingSilence silence) { silence_ = std::move(silence); }
  // The sum over the source chunks of samples × 1000 ÷ rate (fraction dropped, a rate of 0 counted as
  // 1), saturating.
  std::uint64_t source_duration_ms() const;
  // Nothing more once the file could not be read: `failure` then tells why.
  std::optional<AudioChunk> next();
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  ChunkFeed() = default;
  std::optional<AudioChunk> next_of_file();

  std::optional<WavReader> file_;  // until its last frame is read
  std::uint64_t file_frames_ = 0;
  std::uint32_t file_rate_ = 0;
  std::uint64_t chunk_length_ = 1;
  std::vector<AudioChunk> chunks_;
  std::size_t chunk_index_ = 0;
  std::optional<TrailingSilence> silence_;
  std::optional<std::string> failure_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// How long a chunk takes to record: ceil(samples × 1000 ÷ rate) ms, 0 for a rate of 0.
std::chrono::milliseconds recording_time(const AudioChunk& chunk);

// Chunks wait in the channel at most this many at once; the producer holds back while it is full. A file
// is read only as fast as the loop takes its chunks, so what waits is all the audio held in memory (5 s
// of chunks of 20 ms).
inline constexpr std::size_t kFeedChannelCapacity = 256;

// Sends every chunk of the feed, each no earlier than its recording would have ended when `pace` is set,
// then closes the channel by dropping the sender. Fails with "stream audio: <cause>" when the receiver
// is gone, and with the feed's failure when its file could not be read to the end.
Status stream_audio_chunks(AudioSender sender, ChunkFeed feed, bool pace);

// ---- Microphone ----------------------------------------------------------------------------------------

struct CapturedAudio {
  std::vector<AudioChunk> chunks;
  CaptureReport report;
};

// Waits for the capture window on the calling thread (a sleep in production).
using CaptureWindow = std::function<void(std::chrono::milliseconds)>;

// Starts the capture on the named device (the default one without a name), collects its chunks on a
// thread of their own while `wait` runs, then stops and joins the capture and the collector.
Result<CapturedAudio> capture_microphone(const std::optional<std::string>& device, std::uint32_t duration_ms,
                                         const AudioHostFactory& host, const CaptureWindow& wait);

}  // namespace kestro::engine::headless
