// A 60 s WAV file (twenty times 1 s of silence and 2 s of a tone) through `engine::headless::run` in mode
// "full" with the generated transducer: wall time against the audio's length (real-time factor), and
// against the same segments recognised with bare library calls (one recogniser created, every segment
// decoded), so the runner's own cost (file reading, chunking, the producer thread, segmenting, the
// report) shows as the ratio's excess over 1.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/headless.hpp"
#include "ffi/sherpa_onnx.hpp"
#include "model_download/store.hpp"
#include "support/installed_model.hpp"

namespace {

namespace fs = std::filesystem;
using kestro::engine::headless::HeadlessDictationRequest;

constexpr int kRate = 16000;
constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8";

std::vector<float> sixty_seconds() {
  std::vector<float> samples;
  for (int block = 0; block < 20; ++block) {
    samples.insert(samples.end(), kRate, 0.0f);
    for (int i = 0; i < 2 * kRate; ++i)
      samples.push_back(static_cast<float>(0.1 * std::sin(2 * M_PI * 440.0 * i / kRate)));
  }
  return samples;
}

bool write_wav(const fs::path& path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const auto written = sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return written == static_cast<sf_count_t>(samples.size());
}

// The segments the loop cuts from the same chunks (the key is off: 650 ms of silence end speech).
std::vector<std::vector<float>> segments_of(const std::vector<float>& samples) {
  kestro::engine::SpeechSegmenter segmenter(kestro::engine::kPlainEndSilenceMs);
  std::vector<std::vector<float>> segments;
  auto push = [&](std::span<const float> chunk) {
    for (auto& segment : segmenter.push(chunk, kRate).segments) segments.push_back(std::move(segment.samples));
  };
  for (std::size_t at = 0; at < samples.size(); at += 320) push(std::span(samples).subspan(at, 320));
  const std::vector<float> silence(320, 0.0f);
  for (int i = 0; i < 200; ++i) push(silence);
  if (auto last = segmenter.finish()) segments.push_back(std::move(last->samples));
  return segments;
}

class BareRecognizer {
 public:
  explicit BareRecognizer(const fs::path& dir) : bare_(dir, kRate) {}

  // One recogniser for the run, as the runner's own cache builds one.
  std::size_t decode_all(const std::vector<std::vector<float>>& segments) const {
    const SherpaOnnxOfflineRecognizer* recognizer = kestro::bench::sherpa().CreateOfflineRecognizer(&bare_.config);
    if (recognizer == nullptr) return 0;
    std::size_t texts = 0;
    for (const auto& segment : segments) {
      const SherpaOnnxOfflineStream* stream = kestro::bench::sherpa().CreateOfflineStream(recognizer);
      kestro::bench::sherpa().AcceptWaveformOffline(stream, kRate, segment.data(), static_cast<int32_t>(segment.size()));
      kestro::bench::sherpa().DecodeOfflineStream(recognizer, stream);
      const char* json = kestro::bench::sherpa().GetOfflineStreamResultAsJson(stream);
      if (json != nullptr && std::strstr(json, "hello") != nullptr) ++texts;
      kestro::bench::sherpa().DestroyOfflineStreamResultJson(json);
      kestro::bench::sherpa().DestroyOfflineStream(stream);
    }
    kestro::bench::sherpa().DestroyOfflineRecognizer(recognizer);
    return texts;
  }

 private:
  kestro::bench::BareTransducerConfig bare_;
};

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kestro-bench-headless-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<float> samples = sixty_seconds();
  const fs::path wav = dir / "sixty.wav";
  kestro::testing::install_generated_speech_model(dir / "models", kestro::testing::GeneratedFamily::Transducer, kModelId);
  if (!write_wav(wav, samples)) {
    std::fprintf(stderr, "cannot prepare the benchmark's files in %s\n", dir.c_str());
    return 1;
  }

  HeadlessDictationRequest request;
  request.source = kestro::engine::headless::WavSource{wav.string()};
  request.mode = "full";
  request.after_dictation_enabled = false;
  kestro::engine::headless::RunContext context = kestro::engine::headless::RunContext::system();
  context.models_root = dir / "models";
  context.environment.log = [](std::string_view) {};

  const auto segments = segments_of(samples);
  const BareRecognizer bare(dir / "models" / kModelId);
  std::size_t transcripts = 0;
  auto run_once = [&] {
    auto report = kestro::engine::headless::run_in(request, {}, context);
    transcripts = report ? report->transcripts.size() : 0;
  };
  std::size_t bare_texts = 0;

  // Interleaved rounds; the best round of each side is the least disturbed by other work.
  double ours = 1e300, reference = 1e300;
  for (int round = 0; round < 5; ++round) {
    ours = std::min(ours, kestro::bench::median_ms(3, run_once));
    reference = std::min(reference, kestro::bench::median_ms(3, [&] { bare_texts = bare.decode_all(segments); }));
  }
  fs::remove_all(dir);
  if (transcripts != segments.size() || bare_texts != segments.size()) {
    std::fprintf(stderr, "segments differ: runner %zu, bare %zu, expected %zu\n", transcripts, bare_texts,
                 segments.size());
    return 1;
  }
  const double audio_ms = 60000.0;
  std::printf("headless run of a 60 s WAV (%zu segments): %.1f ms, real-time factor %.4f\n", segments.size(), ours,
              ours / audio_ms);
  std::printf("same segments with bare library calls: %.1f ms; runner / bare ratio %.3f\n", reference,
              ours / reference);
  return 0;
}
