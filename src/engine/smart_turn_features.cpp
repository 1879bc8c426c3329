#include "engine/smart_turn_features.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <unsupported/Eigen/FFT>

namespace kestro::engine::smart_turn {

namespace {

constexpr float kVarianceEpsilon = 1e-7f;
constexpr double kPowerFloor = 1e-10;
constexpr float kDynamicRange = 8.0f;
constexpr double kSampleRate = 16000.0;
constexpr double kSlaneyLogStep = 0.06875177742094912;  // ln(6.4) / 27

double hz_to_mel(double hz) {
  if (hz < 1000.0) return 3.0 * hz / 200.0;
  return 15.0 + std::log(hz / 1000.0) / kSlaneyLogStep;
}

double mel_to_hz(double mel) {
  if (mel < 15.0) return 200.0 * mel / 3.0;
  return 1000.0 * std::exp(kSlaneyLogStep * (mel - 15.0));
}

// The window ends with the input: left-padded with zeros, or the input's last 8 s.
std::vector<float> analysis_window(std::span<const float> samples) {
  std::vector<float> window(kWindowSamples, 0.0f);
  const std::size_t used = std::min(samples.size(), kWindowSamples);
  std::copy(samples.end() - static_cast<std::ptrdiff_t>(used), samples.end(), window.end() - static_cast<std::ptrdiff_t>(used));
  return window;
}

// Zero mean and unit variance, in single precision as the model was trained; the sums run in order.
std::vector<double> normalised(const std::vector<float>& window) {
  float sum = 0.0f;
  for (float x : window) sum += x;
  const float mean = sum / static_cast<float>(kWindowSamples);
  float squares = 0.0f;
  for (float x : window) squares += (x - mean) * (x - mean);
  const float variance = squares / static_cast<float>(kWindowSamples);
  const float deviation = std::sqrt(variance + kVarianceEpsilon);
  std::vector<double> out(window.size());
  for (std::size_t i = 0; i < window.size(); ++i) out[i] = static_cast<double>((window[i] - mean) / deviation);
  return out;
}

// Reflection without repeating the edge sample: 200, 199, ..., 1 in front; n-2, n-3, ... behind.
std::vector<double> reflect_padded(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> out(n + 2 * kEdgePadding);
  for (std::size_t i = 0; i < kEdgePadding; ++i) out[i] = x[kEdgePadding - i];
  std::copy(x.begin(), x.end(), out.begin() + kEdgePadding);
  for (std::size_t j = 0; j < kEdgePadding; ++j) out[kEdgePadding + n + j] = x[n - 2 - j];
  return out;
}

std::vector<double> periodic_hann() {
  std::vector<double> w(kFrameLength);
  for (std::size_t n = 0; n < kFrameLength; ++n)
    w[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kFrameLength));
  return w;
}

// Power spectra of the 800 frames, frame-major (frame t, bin k at t * 201 + k).
std::vector<double> power_spectra(const std::vector<double>& padded) {
  const std::vector<double> hann = periodic_hann();
  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> frame(kFrameLength), spectrum;
  std::vector<double> power(kFrames * kFftBins);
  for (std::size_t t = 0; t < kFrames; ++t) {
    for (std::size_t n = 0; n < kFrameLength; ++n) frame[n] = {padded[kHop * t + n] * hann[n], 0.0};
    fft.fwd(spectrum, frame);
    for (std::size_t k = 0; k < kFftBins; ++k) power[t * kFftBins + k] = std::norm(spectrum[k]);
  }
  return power;
}

struct BandSpan {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last bin with a weight
};

}  // namespace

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
      const double rising = (f - lo) / (mid - lo), falling = (hi - f) / (hi - mid);
      bank[m * kFftBins + k] = 2.0 / (hi - lo) * std::max(0.0, std::min(rising, falling));
    }
  }
  return bank;
}

std::vector<float> log_mel_features(std::span<const float> samples) {
  const std::vector<double> power = power_spectra(reflect_padded(normalised(analysis_window(samples))));
  const std::vector<double> bank = mel_filter_bank();
  // Each band weighs only a few bins; skipping the zero weights leaves every sum unchanged.
  std::vector<BandSpan> spans(kMelBands);
  for (std::size_t m = 0; m < kMelBands; ++m) {
    const double* row = &bank[m * kFftBins];
    std::size_t first = 0;
    while (first < kFftBins && row[first] == 0.0) ++first;
    std::size_t end = kFftBins;
    while (end > first && row[end - 1] == 0.0) --end;
    spans[m] = {first, end};
  }
  std::vector<float> features(kFeatureCount);
  float largest = -std::numeric_limits<float>::infinity();
  for (std::size_t m = 0; m < kMelBands; ++m) {
    const double* row = &bank[m * kFftBins];
    for (std::size_t t = 0; t < kFrames; ++t) {
      const double* bins = &power[t * kFftBins];
      double energy = 0.0;
      for (std::size_t k = spans[m].first; k < spans[m].end; ++k) energy += row[k] * bins[k];
      const float value = static_cast<float>(std::log10(std::max(energy, kPowerFloor)));
      features[m * kFrames + t] = value;
      largest = std::max(largest, value);
    }
  }
  const float floor = largest - kDynamicRange;
  for (float& v : features) v = 0.25f * (4.0f + std::max(v, floor));
  return features;
}

}  // namespace kestro::engine::smart_turn
