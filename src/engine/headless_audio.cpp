/*
 * Turns WAV files or microphone captures into a lazy feed of mono AudioChunks and streams that
 * feed into a channel. WavReader checks the header and converts samples to floats in about −1…1,
 * and ChunkFeed serves file chunks, then captured chunks, then trailing silence.
 * stream_audio_chunks drains a feed into an AudioSender, optionally sleeping so chunks leave at
 * recording speed. The millisecond helpers saturate instead of wrapping, so large inputs give
 * capped durations. capture_microphone records for a fixed window on a collector thread and
 * returns the chunks with the capture's integrity report.
 */
#include "engine/headless_audio.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

namespace kestro::engine::headless {

// ---- WAV -----------------------------------------------------------------------------------------------

WavReader::WavReader(std::unique_ptr<platform::SoundFile> file, int bits, std::uint16_t channels,
                     std::uint32_t sample_rate, std::uint64_t frames)
    : file_(std::move(file)), bits_(bits), channels_(channels), sample_rate_(sample_rate), frames_(frames) {}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  const std::string open_step = "open WAV " + path.string();
  auto file = platform::open_sound_file(path);
  if (!file) return fail(open_step, file.error());
  const platform::SoundFileFormat& info = (*file)->format();
  if (!info.wav_container) return fail(open_step, "not a WAV file");
  // A negative bit count means an unsupported sample format; zero means 32-bit floats, which read
  // passes through unscaled.
  if (info.integer_bits < 0) return fail(open_step, "samples are neither integers nor 32-bit floats");
  if (info.channels <= 0 || info.sample_rate <= 0) return fail(kWavHeaderInvalid);
  // Channel counts above 65535 are rejected before the narrowing cast that follows.
  if (info.channels > std::numeric_limits<std::uint16_t>::max()) return fail(kWavHeaderInvalid);
  const int bits = info.integer_bits;
  const auto channels = static_cast<std::uint16_t>(info.channels);
  const auto rate = static_cast<std::uint32_t>(info.sample_rate);
  // A negative frame count from the library is treated as zero.
  const auto frames = static_cast<std::uint64_t>(std::max<std::int64_t>(info.frames, 0));
  return WavReader(std::move(*file), bits, channels, rate, frames);
}

// The library hands integers over left-aligned in 32 bits (8-bit unsigned already re-centred); shifting
// back gives the file's own value, which is then scaled by its bit depth.
Result<std::vector<float>> WavReader::read(std::uint64_t count) {
  // The frame count is capped so that frames × channels still fits in the signed count the library
  // takes.
  const auto frames = static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX / channels_));
  std::vector<float> samples(static_cast<std::size_t>(frames) * channels_);
  std::int64_t read = 0;
  if (bits_ == 0) {
    read = file_->read_floats(samples.data(), frames);
  } else {
    raw_.resize(samples.size());
    read = file_->read_integers(raw_.data(), frames);
    const int shift = 32 - bits_;
    const float divisor = std::ldexp(1.0f, bits_ - 1);
    // Example for 16 bits: shift 16 and divisor 32768, so a stored −32768 becomes −1.0 and 32767
    // becomes about 0.99997.
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<std::int64_t>(read, 0)) * channels_; ++i)
      samples[i] = static_cast<float>(raw_[i] >> shift) / divisor;
  }
  // The error check follows the read, so samples already converted are dropped when the library
  // reports a failure.
  if (file_->failed() || read < 0) return fail("decode WAV samples", file_->error_text());
  // A short read at the end of the file shrinks the buffer; a read of zero frames returns an empty
  // vector, which marks the end.
  samples.resize(static_cast<std::size_t>(read) * channels_);
  return samples;
}

Result<WavAudio> read_wav(const std::filesystem::path& path) {
  auto file = WavReader::open(path);
  if (!file) return std::unexpected(file.error());
  // Reads the whole file at once; the samples stay interleaved, with the channel count returned
  // beside them.
  auto samples = file->read(file->frames());
  if (!samples) return std::unexpected(samples.error());
  return WavAudio{std::move(*samples), file->channels(), file->sample_rate()};
}

// ---- Chunks --------------------------------------------------------------------------------------------

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // Uses the GCC and Clang overflow builtin so an overflowing product caps at the maximum.
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// samples × 1000 ÷ rate, the fraction dropped; a rate of 0 counts as 1. Exact for any sample count:
// whole seconds and the remainder are taken apart, so the product never overflows.
std::uint64_t whole_ms(std::uint64_t samples, std::uint32_t rate) {
  const std::uint64_t divisor = std::max<std::uint32_t>(rate, 1);
  // Example: 24000 samples at 16000 Hz give 1 × 1000 plus 8000 × 1000 ÷ 16000, which is 1500 ms.
  return saturating_add(saturating_mul(samples / divisor, 1000), samples % divisor * 1000 / divisor);
}

}  // namespace

std::uint64_t chunk_length(std::uint32_t chunk_ms, std::uint32_t sample_rate) {
  // Example: 20 ms at 16000 Hz is 320 samples; 1 ms at 500 Hz rounds down to 0 and is raised to 1,
  // so a chunk is never empty.
  return std::max<std::uint64_t>(std::uint64_t{chunk_ms} * sample_rate / 1000, 1);
}

TrailingSilence::TrailingSilence(std::uint32_t trailing_ms, std::uint32_t chunk_ms)
    : chunk_length_(chunk_length(chunk_ms, kSilenceRate)), remaining_(std::uint64_t{trailing_ms} * kSilenceRate / 1000) {}

std::uint64_t TrailingSilence::chunk_count() const {
  // Rounds up, so a shorter last chunk still counts as a chunk.
  return remaining_ / chunk_length_ + (remaining_ % chunk_length_ != 0 ? 1 : 0);
}

std::optional<AudioChunk> TrailingSilence::next() {
  if (remaining_ == 0) return std::nullopt;
  const std::uint64_t length = std::min(chunk_length_, remaining_);
  remaining_ -= length;
  return AudioChunk{std::vector<float>(static_cast<std::size_t>(length), 0.0f), kSilenceRate};
}

ChunkFeed ChunkFeed::read(WavReader file, std::uint64_t chunk_length) {
  ChunkFeed feed;
  feed.file_frames_ = file.frames();
  feed.file_rate_ = file.sample_rate();
  feed.file_.emplace(std::move(file));
  // Clamped to 1 again so a direct caller cannot ask for zero-frame reads.
  feed.chunk_length_ = std::max<std::uint64_t>(chunk_length, 1);
  return feed;
}

ChunkFeed ChunkFeed::captured(std::vector<AudioChunk> chunks) {
  ChunkFeed feed;
  feed.chunks_ = std::move(chunks);
  return feed;
}

std::uint64_t ChunkFeed::source_duration_ms() const {
  std::uint64_t total = 0;
  if (file_frames_ != 0) {
    // Sums the lengths chunk by chunk, dropping each chunk's fraction, so the total matches the
    // chunks actually sent: 1000 frames in 320-frame chunks at 16000 Hz give 3 × 20 + 2 = 62 ms.
    // Silence is not counted here.
    const std::uint64_t length = std::min(chunk_length_, file_frames_);
    const std::uint64_t full = file_frames_ / length;
    total = saturating_mul(full, whole_ms(length, file_rate_));
    total = saturating_add(total, whole_ms(file_frames_ % length, file_rate_));
  }
  for (const auto& chunk : chunks_) total = saturating_add(total, whole_ms(chunk.samples.size(), chunk.sample_rate));
  return total;
}

std::optional<AudioChunk> ChunkFeed::next_of_file() {
  auto interleaved = file_->read(chunk_length_);
  if (!interleaved) {
    // A read error is kept for next and stream_audio_chunks; the file stays open but is not read
    // again.
    failure_ = interleaved.error();
    return std::nullopt;
  }
  if (interleaved->empty()) {
    // An empty read means end of file; resetting file_ lets next move on to captured chunks and
    // silence.
    file_.reset();
    return std::nullopt;
  }
  const std::uint16_t channels = file_->channels();
  std::vector<float> mono = channels > 1 ? downmix(*interleaved, channels) : std::move(*interleaved);
  return AudioChunk{std::move(mono), file_->sample_rate()};
}

std::optional<AudioChunk> ChunkFeed::next() {
  if (failure_) return std::nullopt;
  if (file_) {
    if (auto chunk = next_of_file()) return chunk;
    if (failure_) return std::nullopt;
  }
  // Captured chunks are moved out one at a time, so each one is handed out only once.
  if (chunk_index_ < chunks_.size()) return std::move(chunks_[chunk_index_++]);
  if (silence_) return silence_->next();
  return std::nullopt;
}

// ---- Producer ------------------------------------------------------------------------------------------

std::chrono::milliseconds recording_time(const AudioChunk& chunk) {
  if (chunk.sample_rate == 0) return std::chrono::milliseconds(0);
  const std::uint64_t samples = chunk.samples.size();
  // Rounds up, unlike whole_ms: 40 samples at 16000 Hz count as 3 ms, not 2.
  const std::uint64_t ms = samples / chunk.sample_rate * 1000 +
                           (samples % chunk.sample_rate * 1000 + chunk.sample_rate - 1) / chunk.sample_rate;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX / 2)));
}

namespace {

constexpr std::chrono::milliseconds kFullChannelBackoff{1};

// Waits while the channel is full: the loop is far behind, and holding back keeps the feed lazy.
Status send_waiting(const AudioSender& sender, AudioChunk chunk) {
  // try_send hands back a refused chunk, which is retried every millisecond while the channel is
  // full; a closed channel fails instead.
  while (auto refused = sender.try_send(std::move(chunk))) {
    if (refused->first == TrySendError::Disconnected) return fail("stream audio", "sending on a closed channel");
    chunk = std::move(refused->second);
    std::this_thread::sleep_for(kFullChannelBackoff);
  }
  return {};
}

}  // namespace

Status stream_audio_chunks(AudioSender sender, ChunkFeed feed, bool pace) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds deadline{0};
  while (auto chunk = feed.next()) {
    deadline += recording_time(*chunk);
    // Deadlines add up from one start time, so sleep overshoot does not pile up, and each chunk is
    // sent once its own recording time has passed.
    if (pace) std::this_thread::sleep_until(start + deadline);
    KESTRO_TRY(send_waiting(sender, std::move(*chunk)));
  }
  // A feed failure is reported only after every chunk read before it has been sent.
  if (feed.failure()) return fail(*feed.failure());
  return {};
}

// ---- Microphone ----------------------------------------------------------------------------------------

namespace {

struct Collection {
  std::vector<AudioChunk> chunks;
  bool panicked = false;
};

}  // namespace

Result<CapturedAudio> capture_microphone(const std::optional<std::string>& device, std::uint32_t duration_ms,
                                         const AudioHostFactory& host, const CaptureWindow& wait) {
  auto capture = StreamingCapture::start(device, host);
  if (!capture) return fail("start microphone capture", capture.error().detail());

  // The collector owns what it fills, so it may outlive this call when the capture cannot be stopped.
  auto collection = std::make_shared<Collection>();
  std::thread collector;
  try {
    collector = std::thread([collection, receiver = std::move(*capture->receiver)]() mutable {
      try {
        while (auto chunk = receiver.recv()) collection->chunks.push_back(std::move(*chunk));
      } catch (...) {
        collection->panicked = true;
      }
    });
  } catch (const std::exception& error) {
    return fail("start microphone collector", error.what());
  }
  // Empties the moved-from receiver slot so the capture no longer holds that receiver.
  capture->receiver.reset();

  try {
    wait(std::chrono::milliseconds(duration_ms));
  } catch (...) {
    // If the wait throws, capture and collector are both stopped and joined before the exception
    // goes on.
    capture->stop->store(true, std::memory_order_release);
    (void)capture->join();
    collector.join();
    throw;
  }
  capture->stop->store(true, std::memory_order_release);
  if (auto joined = capture->join(); !joined) {
    // When the capture cannot be joined, the collector is detached instead of joined; the shared
    // collection keeps what it writes valid.
    collector.detach();
    return fail("stop microphone capture", joined.error().detail());
  }
  // The integrity counters are read only after the capture thread has been joined, so they are
  // final.
  CaptureReport report{capture->integrity->dropped_chunks.load(std::memory_order_acquire),
                       capture->integrity->disconnected.load(std::memory_order_acquire)};
  collector.join();
  // A collector exception fails the whole capture, even when some chunks were gathered.
  if (collection->panicked) return fail("microphone collector panicked");
  return CapturedAudio{std::move(collection->chunks), report};
}

}  // namespace kestro::engine::headless
