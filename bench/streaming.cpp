// CPU time of the segmenter and the streaming loop per second of 48 kHz audio, with a recogniser that
// answers at once and the after-dictation key enabled (target: under 0.2 % of one core). The reference is
// the same audio only passed through the queue.

#include <time.h>

#include <cstdio>
#include <thread>

#include "engine/streaming.hpp"

namespace {

using namespace kestro;
using namespace kestro::engine;

constexpr std::uint32_t kRate = 48000;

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

template <class Consume>
double worker_cpu_seconds(const std::vector<AudioChunk>& audio, Consume consume) {
  auto [sender, receiver] = make_audio_queue();
  double cpu = 0;
  std::thread worker([&, receiver = std::move(receiver)]() mutable {
    double start = thread_cpu_seconds();
    consume(receiver);
    cpu = thread_cpu_seconds() - start;
  });
  for (const auto& chunk : audio) {
    AudioChunk copy = chunk;
    while (auto refused = sender.try_send(std::move(copy))) {
      copy = std::move(refused->second);
      std::this_thread::yield();
    }
  }
  sender.reset();
  worker.join();
  return cpu;
}

}  // namespace

int main() {
  const std::size_t seconds = 600;
  auto audio = make_audio(seconds);
  StreamingEnvironment environment{{}, [](std::string_view language) { return language == "en"; }};
  double loop = worker_cpu_seconds(audio, [&](AudioReceiver& receiver) {
    InstantRuntime runtime;
    auto summary = run_streaming_loop(runtime, receiver, environment);
    if (summary.inserted_segments == 0) std::printf("no segment was found\n");
  });
  double queue_only = worker_cpu_seconds(audio, [](AudioReceiver& receiver) {
    while (receiver.recv()) {
    }
  });
  double percent = loop / double(seconds) * 100.0;
  std::printf("streaming loop: %.3f ms CPU per second of 48 kHz audio = %.4f %% of one core (target < 0.2 %%); "
              "queue alone %.3f ms, ratio %.1f\n",
              loop / double(seconds) * 1e3, percent, queue_only / double(seconds) * 1e3, loop / queue_only);
  return 0;
}
