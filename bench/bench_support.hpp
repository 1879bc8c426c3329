#pragma once
// A small timing harness for the benchmarks: the median of repeated runs, and the generated fixtures'
// folder found next to the benchmark program (build/bench/.. /fixtures).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ffi/sherpa_onnx.hpp"

namespace kestro::bench {

inline std::filesystem::path fixture_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "fixtures";
}

// The recogniser library for bare reference calls; a benchmark cannot run without it.
inline const ffi::SherpaOnnxApi& sherpa() {
  auto api = ffi::sherpa_onnx();
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().c_str());
    std::exit(1);
  }
  return **api;
}

// Shortest wall time of `rounds` calls, in seconds (for work whose best case is the measure, as with
// files in the page cache).
template <class Fn>
double best_seconds(int rounds, Fn&& fn) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Median wall time of one call, in milliseconds.
template <class Fn>
double median_ms(int repetitions, Fn&& fn) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// One side against its reference, in alternating rounds (reference, then ours), so that a machine whose
// load drifts hits both alike: the median time of each side and the median of the rounds' ratios.
struct Paired {
  double ours_ms = 0;
  double reference_ms = 0;
  double ratio = 0;  // ours / reference
};

template <class Ours, class Reference>
Paired paired_rounds(int rounds, Ours&& ours, Reference&& reference) {
  std::vector<double> ours_ms, reference_ms, ratios;
  for (int round = 0; round < rounds; ++round) {
    reference_ms.push_back(median_ms(1, reference));
    ours_ms.push_back(median_ms(1, ours));
    ratios.push_back(ours_ms.back() / reference_ms.back());
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {median(ours_ms), median(reference_ms), median(ratios)};
}

// The reference configuration for bare library calls: the generated transducer in `dir`, set up by hand
// as the engine sets it up, so that the engine's own overhead shows against it.
struct BareTransducerConfig {
  explicit BareTransducerConfig(const std::filesystem::path& dir, std::int32_t sample_rate = 16000)
      : encoder((dir / "encoder.onnx").string()), decoder((dir / "decoder.onnx").string()),
        joiner((dir / "joiner.onnx").string()), tokens((dir / "tokens.txt").string()) {
    std::memset(&config, 0, sizeof config);
    config.feat_config = {sample_rate, 80};
    config.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = 4;
    config.model_config.provider = "cpu";
    config.model_config.model_type = "nemo_transducer";
    config.decoding_method = "greedy_search";
    config.max_active_paths = 4;
  }
  BareTransducerConfig(const BareTransducerConfig&) = delete;  // `config` points into the strings
  BareTransducerConfig& operator=(const BareTransducerConfig&) = delete;

  std::string encoder, decoder, joiner, tokens;
  SherpaOnnxOfflineRecognizerConfig config;
};

}  // namespace kestro::bench
