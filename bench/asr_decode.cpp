// `decode_samples` on a 5 s segment with the generated transducer, next to the same decode made with
// bare library calls: the ratio is our overhead (cache lock, key check, result parsing); target < 1.02.
// The two alternate round by round; the figure is the median of the rounds' ratios.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/asr.hpp"
#include "ffi/sherpa_onnx.hpp"

int main() {
  const std::filesystem::path dir = kestro::bench::fixture_dir() / "nemo_tdt";
  kestro::model_download::ResolvedModel model;
  model.id = "parakeet-tdt-0.6b-v3-int8";
  model.model_type = "nemo_transducer";
  model.features = {16000, 80, "per_feature"};
  model.encoder = dir / "encoder.onnx";
  model.decoder = dir / "decoder.onnx";
  model.joiner = dir / "joiner.onnx";
  model.tokens = dir / "tokens.txt";
  const kestro::engine::ResolvedDictationModel dictation{model, "en"};

  std::vector<float> segment(5 * 16000);
  for (std::size_t i = 0; i < segment.size(); ++i)
    segment[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));

  kestro::engine::RecognizerCache cache;
  auto warm = kestro::engine::decode_samples(cache, segment, dictation, 16000);
  if (!warm || *warm != "hello world") {
    std::fprintf(stderr, "decode_samples failed: %s\n", warm ? warm->c_str() : warm.error().detail().c_str());
    return 1;
  }

  // The same configuration, created and used with bare calls.
  const kestro::bench::BareTransducerConfig bare_config(model.encoder.parent_path());
  const SherpaOnnxOfflineRecognizer* bare = kestro::bench::sherpa().CreateOfflineRecognizer(&bare_config.config);
  if (bare == nullptr) return 1;
  auto bare_decode = [&] {
    const SherpaOnnxOfflineStream* stream = kestro::bench::sherpa().CreateOfflineStream(bare);
    kestro::bench::sherpa().AcceptWaveformOffline(stream, 16000, segment.data(), static_cast<int32_t>(segment.size()));
    kestro::bench::sherpa().DecodeOfflineStream(bare, stream);
    const char* json = kestro::bench::sherpa().GetOfflineStreamResultAsJson(stream);
    kestro::bench::sherpa().DestroyOfflineStreamResultJson(json);
    kestro::bench::sherpa().DestroyOfflineStream(stream);
  };

  const kestro::bench::Paired paired = kestro::bench::paired_rounds(
      101, [&] { (void)kestro::engine::decode_samples(cache, segment, dictation, 16000); }, bare_decode);
  kestro::bench::sherpa().DestroyOfflineRecognizer(bare);
  std::printf("decode_samples, 5 s segment: %.3f ms; bare library calls: %.3f ms; median ratio %.4f (target < 1.02)\n",
              paired.ours_ms, paired.reference_ms, paired.ratio);
  return 0;
}
