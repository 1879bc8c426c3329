/*
 * Turns up to 8 s of 16 kHz audio into the 80 x 800 log-mel features the model reads.
 * LogMelExtractor owns a Plan holding the Hann window, the mel bank with each band's nonzero bin
 * range, the FFT and every work buffer. features runs the steps in a fixed order, take_window,
 * normalise_and_pad, band_energies, then a clamp and rescale, all on the Plan's buffers. The
 * returned span aliases Plan::features, so each call overwrites the last result; log_mel_features
 * copies it out of a throwaway extractor.
 */
#include "engine/smart_turn_features.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <unsupported/Eigen/FFT>

namespace kestro::engine::smart_turn {

namespace {

// Added to the variance so constant or silent input divides by sqrt(1e-7) rather than by zero.
constexpr float kVarianceEpsilon = 1e-7f;
// Floor applied before log10, so a band with no energy gives -10 instead of minus infinity.
constexpr double kPowerFloor = 1e-10;
// Features more than this many log10 units below the window's peak are raised to that floor.
constexpr float kDynamicRange = 8.0f;
constexpr double kSampleRate = 16000.0;
constexpr double kSlaneyLogStep = 0.06875177742094912;  // ln(6.4) / 27

// Linear below 1000 Hz at 200/3 Hz per mel, so 500 Hz is mel 7.5 and 1000 Hz is mel 15;
// logarithmic above.
double hz_to_mel(double hz) {
  if (hz < 1000.0) return 3.0 * hz / 200.0;
  return 15.0 + std::log(hz / 1000.0) / kSlaneyLogStep;
}

// Inverse of hz_to_mel; mel 15 maps back to 1000 Hz on either branch.
double mel_to_hz(double mel) {
  if (mel < 15.0) return 200.0 * mel / 3.0;
  return 1000.0 * std::exp(kSlaneyLogStep * (mel - 15.0));
}

// Periodic form: dividing by the length rather than length minus one makes w[0] equal 0 and w[200]
// equal 1.
std::vector<double> periodic_hann() {
  std::vector<double> w(kFrameLength);
  for (std::size_t n = 0; n < kFrameLength; ++n)
    w[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kFrameLength));
  return w;
}

// Half-open range of the bins where a band's weight is nonzero.
struct BandSpan {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last bin with a weight
};

}  // namespace

// 82 corners equally spaced in mel from 0 Hz to 8000 Hz; band m rises from corner m to corner m+1
// and falls to corner m+2, and each triangle is scaled by 2 / (hi - lo), so wider high bands weigh
// less per bin.
std::vector<double> mel_filter_bank() {
  const std::size_t points = kMelBands + 2;
  const double low = hz_to_mel(0.0), high = hz_to_mel(kSampleRate / 2.0);
  std::vector<double> corner(points);
  for (std::size_t i = 0; i < points; ++i)
    corner[i] = mel_to_hz(low + (high - low) * static_cast<double>(i) / static_cast<double>(points - 1));
  std::vector<double> bank(kMelBands * kFftBins, 0.0);
  for (std::size_t m = 0; m < kMelBands; ++m) {
    const double lo = corner[m], mid = corner[m + 1], hi = corner[m + 2];
    for (std::size_t k = 0; k < kFftBins; ++k) {
      const double f = static_cast<double>(k) * kSampleRate / static_cast<double>(kFrameLength);
      // Outside the triangle one slope is negative, so the max with 0 zeroes the weight; at mid
      // both slopes equal 1.
      const double rising = (f - lo) / (mid - lo), falling = (hi - f) / (hi - mid);
      bank[m * kFftBins + k] = 2.0 / (hi - lo) * std::max(0.0, std::min(rising, falling));
    }
  }
  return bank;
}

// Each band weighs only a few bins; skipping the zero weights leaves every sum unchanged.
struct LogMelExtractor::Plan {
  // Each span trims the zero weights from both ends of a row; a row with no nonzero weight gets
  // first == end == 201 and sums nothing.
  Plan() : hann(periodic_hann()), bank(mel_filter_bank()), spans(kMelBands) {
    for (std::size_t m = 0; m < kMelBands; ++m) {
      const double* row = &bank[m * kFftBins];
      std::size_t first = 0;
      while (first < kFftBins && row[first] == 0.0) ++first;
      std::size_t end = kFftBins;
      while (end > first && row[end - 1] == 0.0) --end;
      spans[m] = {first, end};
    }
    // HalfSpectrum makes the real-input transform write only bins 0 to 200, which is all that
    // spectrum holds.
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  }

  // The window ends with the input: left-padded with zeros, or the input's last 8 s.
  void take_window(std::span<const float> samples) {
    // For example, 20000 samples fill the last 20000 slots after 108000 zeros, while 200000
    // samples keep only their last 128000.
    const std::size_t used = std::min(samples.size(), kWindowSamples);
    std::fill(window.begin(), window.end() - static_cast<std::ptrdiff_t>(used), 0.0f);
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(used), samples.end(),
              window.end() - static_cast<std::ptrdiff_t>(used));
  }

  // Zero mean and unit variance, in single precision as the model was trained (the sums run in order),
  // then reflected at both ends without repeating the edge sample: 200, 199, ..., 1 in front; n-2, n-3,
  // ... behind.
  void normalise_and_pad() {
    float sum = 0.0f;
    for (float x : window) sum += x;
    const float mean = sum / static_cast<float>(kWindowSamples);
    float squares = 0.0f;
    for (float x : window) squares += (x - mean) * (x - mean);
    const float variance = squares / static_cast<float>(kWindowSamples);
    const float deviation = std::sqrt(variance + kVarianceEpsilon);
    double* x = padded.data() + kEdgePadding;
    for (std::size_t i = 0; i < kWindowSamples; ++i) x[i] = static_cast<double>((window[i] - mean) / deviation);
    for (std::size_t i = 0; i < kEdgePadding; ++i) padded[i] = x[kEdgePadding - i];
    for (std::size_t j = 0; j < kEdgePadding; ++j) x[kWindowSamples + j] = x[kWindowSamples - 2 - j];
  }

  // Frame by frame: windowed, transformed as real input, and summed into the bands; returns the largest
  // log energy.
  float band_energies() {
    float largest = -std::numeric_limits<float>::infinity();
    // Frame t starts at padded[160 t]; the last frame taken, 799, covers samples 127840 to 128239
    // of the 128400 padded ones.
    for (std::size_t t = 0; t < kFrames; ++t) {
      const double* frame = &padded[kHop * t];
      for (std::size_t n = 0; n < kFrameLength; ++n) windowed[n] = frame[n] * hann[n];
      fft.fwd(spectrum.data(), windowed.data(), static_cast<Eigen::Index>(kFrameLength));
      // std::norm gives the squared magnitude, the power in each bin.
      for (std::size_t k = 0; k < kFftBins; ++k) power[k] = std::norm(spectrum[k]);
      for (std::size_t m = 0; m < kMelBands; ++m) {
        const double* row = &bank[m * kFftBins];
        double energy = 0.0;
        for (std::size_t k = spans[m].first; k < spans[m].end; ++k) energy += row[k] * power[k];
        const float value = static_cast<float>(std::log10(std::max(energy, kPowerFloor)));
        features[m * kFrames + t] = value;
        // The peak is taken over every band and frame, so the dynamic-range floor is one value for
        // the whole window.
        largest = std::max(largest, value);
      }
    }
    return largest;
  }

  const std::vector<double> hann;
  const std::vector<double> bank;
  std::vector<BandSpan> spans;
  Eigen::FFT<double> fft;
  std::vector<float> window = std::vector<float>(kWindowSamples);
  std::vector<double> padded = std::vector<double>(kWindowSamples + 2 * kEdgePadding);
  std::vector<double> windowed = std::vector<double>(kFrameLength);
  std::vector<std::complex<double>> spectrum = std::vector<std::complex<double>>(kFftBins);
  std::vector<double> power = std::vector<double>(kFftBins);
  std::vector<float> features = std::vector<float>(kFeatureCount);
};

// Building the Plan computes the window and the mel bank once; later calls to features allocate
// nothing.
LogMelExtractor::LogMelExtractor() : plan_(std::make_unique<Plan>()) {}
LogMelExtractor::~LogMelExtractor() = default;

std::span<const float> LogMelExtractor::features(std::span<const float> samples) {
  Plan& p = *plan_;
  p.take_window(samples);
  p.normalise_and_pad();
  // Clamps to the peak minus 8, then maps v to (v + 4) / 4: with a peak of 2 the floor is -6,
  // which becomes -0.5, and the peak becomes 1.5.
  const float floor = p.band_energies() - kDynamicRange;
  for (float& v : p.features) v = 0.25f * (4.0f + std::max(v, floor));
  return p.features;
}

// Builds a whole Plan for a single call, so each call pays the setup; the returned copy outlives
// the extractor.
std::vector<float> log_mel_features(std::span<const float> samples) {
  LogMelExtractor extractor;
  const std::span<const float> features = extractor.features(samples);
  return {features.begin(), features.end()};
}

}  // namespace kestro::engine::smart_turn
