#pragma once
// The log-mel features the Smart Turn model reads: the last 8 s of the turn, normalised, framed with a
// periodic Hann window, 400-point FFTs, an 80-band Slaney mel bank, log10 with an 8-unit dynamic range.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kestro::engine::smart_turn {

inline constexpr std::size_t kWindowSamples = 128000;  // 8 s at 16 kHz
inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kHop = 160;
inline constexpr std::size_t kEdgePadding = 200;
inline constexpr std::size_t kFrames = 800;  // of the 801 that fit
inline constexpr std::size_t kMelBands = 80;
inline constexpr std::size_t kFftBins = kFrameLength / 2 + 1;  // bin k at 40 * k Hz
inline constexpr std::size_t kFeatureCount = kMelBands * kFrames;

// 80 x 201 weights, row-major (band m, bin k at m * 201 + k).
std::vector<double> mel_filter_bank();

// Computes the features of one window after another without allocating: the buffers, the window function
// and the mel bank are made once and kept. Not for two threads at once.
class LogMelExtractor {
 public:
  LogMelExtractor();
  ~LogMelExtractor();
  LogMelExtractor(const LogMelExtractor&) = delete;
  LogMelExtractor& operator=(const LogMelExtractor&) = delete;

  // 64000 features, band-major (band m, frame t at m * 800 + t), valid until the next call. Samples must
  // be finite.
  std::span<const float> features(std::span<const float> samples);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// The same features in a vector of their own.
std::vector<float> log_mel_features(std::span<const float> samples);

}  // namespace kestro::engine::smart_turn
