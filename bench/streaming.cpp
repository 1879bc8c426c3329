// CPU time of the segmenter and the streaming loop per second of 48 kHz audio, with a recogniser that
// answers at once and the after-dictation key enabled. The audio arrives in real time, a 10 ms chunk
// every 10 ms as from a microphone, so every wake-up of the worker counts. The reference is the same
// audio, paced alike, only taken from a queue of its own, at the same time: its cost (the wake-ups and the
// queue) is there for any consumer, so the loop is judged by what it costs beyond the reference (target:
// under 0.2 % of one core).

#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/streaming.hpp"

namespace {

using namespace kestro;
using namespace kestro::engine;

constexpr std::uint32_t kRate = 48000;
// The loop's own work, beyond the reference's, in percent of one core.
constexpr double kTargetPercent = 0.2;

class InstantDetector final : public CompletionDetector {
 public:
  std::expected<CompletionResult, CompletionDetectorError> detect_completion(std::span<const float>) override {
    return CompletionResult{0.9f, true};
  }
};

class NullPoster final : public FinalKeyPoster {
 public:
  FinalKeyPostResult post_final_key(const FinalKey&) override { return {}; }
};

class InstantRuntime final : public StreamingRuntime {
 public:
  std::uint64_t session_id() const override { return 1; }
  std::string dictation_language() const override { return "en"; }
  settings::AfterDictationKeySettings after_dictation_key() const override { return {true, "enter", {}, {}}; }
  CaptureReport capture_report() const override { return {}; }
  std::string detector_name() const override { return "InstantDetector"; }
  CompletionDetector& completion_detector() override { return detector_; }
  FinalKeyPoster& final_key_poster() override { return poster_; }
  EngineResult<SegmentOutcome> decode_insert_segment(const RawSegment&, bool) override {
    return SegmentOutcome::Typed;
  }
  void emit_error(const EngineError&) override {}

 private:
  InstantDetector detector_;
  NullPoster poster_;
};

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Speech of 3 s and pauses of 2 s, in 10 ms chunks, with a little noise in the pauses.
std::vector<AudioChunk> make_audio(std::size_t seconds) {
  std::vector<AudioChunk> chunks;
  std::uint32_t noise = 1;
  for (std::size_t chunk = 0; chunk < seconds * 100; ++chunk) {
    bool speech = (chunk / 100) % 5 < 3;
    AudioChunk audio{std::vector<float>(kRate / 100), kRate};
    for (auto& s : audio.samples) {
      noise = noise * 1664525u + 1013904223u;
      float white = float(noise >> 8) / float(1u << 24) - 0.5f;
      s = speech ? 0.3f * white : 0.002f * white;
    }
    chunks.push_back(std::move(audio));
  }
  return chunks;
}

// A consumer on a thread of its own, with the CPU time it used.
class Worker {
 public:
  template <class Consume>
  explicit Worker(Consume consume) {
    auto [sender, receiver] = make_audio_queue();
    sender_.emplace(std::move(sender));
    thread_ = std::thread([this, consume, receiver = std::move(receiver)]() mutable {
      const double start = thread_cpu_seconds();
      consume(receiver);
      cpu_ = thread_cpu_seconds() - start;
    });
  }
  void send(const AudioChunk& chunk) { (void)sender_->try_send(AudioChunk(chunk)); }
  double finish() {
    sender_.reset();
    thread_.join();
    return cpu_;
  }

 private:
  std::optional<AudioSender> sender_;
  std::thread thread_;
  double cpu_ = 0;
};

}  // namespace

int main() {
  const std::size_t seconds = 20;
  auto audio = make_audio(seconds);
  StreamingEnvironment environment{{}, [](std::string_view language) { return language == "en"; }};
  std::size_t segments = 0;
  Worker loop([&](AudioReceiver& receiver) {
    InstantRuntime runtime;
    segments = run_streaming_loop(runtime, receiver, environment).inserted_segments;
  });
  Worker queue_alone([](AudioReceiver& receiver) {
    while (receiver.recv()) {
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < audio.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
    loop.send(audio[i]);
    queue_alone.send(audio[i]);
  }
  const double loop_cpu = loop.finish();
  const double queue_only = queue_alone.finish();
  if (segments == 0) std::printf("no segment was found\n");
  const double own_percent = (loop_cpu - queue_only) / double(seconds) * 100.0;
  std::printf("streaming loop, %zu s of 48 kHz audio in real time (%zu segments): %.3f ms CPU per second; "
              "reference (the queue alone) %.3f ms; ratio %.2f\n",
              seconds, segments, loop_cpu / double(seconds) * 1e3, queue_only / double(seconds) * 1e3,
              loop_cpu / queue_only);
  std::printf("  the loop's own work beyond the reference: %.4f %% of one core (target < %.1f %%): %s\n",
              own_percent, kTargetPercent, own_percent < kTargetPercent ? "within the target" : "over the target");
  return 0;
}
