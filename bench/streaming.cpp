// CPU time of the segmenter and the streaming loop per second of 48 kHz audio, with a recogniser that
// answers at once and the after-dictation key enabled. The audio arrives in real time, a 10 ms chunk
// every 10 ms as from a microphone, so every wake-up of the worker counts. The reference is the same
// audio, paced alike, only taken from a queue of its own, at the same time: its cost (the wake-ups and the
// queue) is there for any consumer. Several rounds, each with both; the loop is judged by the median of
// the rounds' ratios (target: at most 1.1 times the reference), printed with their spread.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/streaming.hpp"

namespace {

using namespace kestro;
using namespace kestro::engine;

constexpr std::uint32_t kRate = 48000;
constexpr double kTargetRatio = 1.1;
constexpr int kRounds = 5;
constexpr std::size_t kSecondsPerRound = 10;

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

struct Round {
  double loop_cpu = 0;
  double reference_cpu = 0;
  std::size_t segments = 0;
};

Round run_round(const std::vector<AudioChunk>& audio) {
  Round round;
  StreamingEnvironment environment{{}, [](std::string_view language) { return language == "en"; }};
  Worker loop([&](AudioReceiver& receiver) {
    InstantRuntime runtime;
    round.segments = run_streaming_loop(runtime, receiver, environment).inserted_segments;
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
  round.loop_cpu = loop.finish();
  round.reference_cpu = queue_alone.finish();
  return round;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main() {
  const auto audio = make_audio(kSecondsPerRound);
  std::vector<double> loop_ms, reference_ms, ratios;
  std::size_t segments = 0;
  for (int i = 0; i < kRounds; ++i) {
    const Round round = run_round(audio);
    segments += round.segments;
    loop_ms.push_back(round.loop_cpu / double(kSecondsPerRound) * 1e3);
    reference_ms.push_back(round.reference_cpu / double(kSecondsPerRound) * 1e3);
    ratios.push_back(round.loop_cpu / round.reference_cpu);
  }
  if (segments == 0) std::printf("no segment was found\n");
  const Spread loop = spread_of(loop_ms), reference = spread_of(reference_ms), ratio = spread_of(ratios);
  std::printf("streaming loop, %d rounds of %zu s of 48 kHz audio in real time (%zu segments); CPU per second of "
              "audio (median, lowest-highest):\n",
              kRounds, kSecondsPerRound, segments);
  std::printf("  the loop                  %.3f ms (%.3f-%.3f)\n", loop.median, loop.low, loop.high);
  std::printf("  reference (queue alone)   %.3f ms (%.3f-%.3f)\n", reference.median, reference.low, reference.high);
  std::printf("  ratio %.2f (%.2f-%.2f), target <= %.1f: %s\n", ratio.median, ratio.low, ratio.high, kTargetRatio,
              ratio.median <= kTargetRatio ? "within the target" : "over the target");
  return 0;
}
