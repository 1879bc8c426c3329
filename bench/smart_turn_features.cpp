// Feature extraction for one 8 s window, against the target of 5 ms on one core, and against the bare
// FFT work it cannot avoid (801 transforms of length 400), measured in the same run.
#include <cmath>
#include <complex>
#include <cstdio>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "bench_support.hpp"
#include "engine/smart_turn_features.hpp"

int main() {
  namespace st = kestro::engine::smart_turn;
  std::vector<float> audio(st::kWindowSamples);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 310.0 * static_cast<double>(i) / 16000.0));

  volatile float sink = 0;
  const double features_ms = kestro::bench::median_ms(41, [&] { sink = st::log_mel_features(audio)[0]; });

  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> frame(st::kFrameLength), spectrum;
  const double fft_ms = kestro::bench::median_ms(41, [&] {
    for (std::size_t t = 0; t < st::kFrames; ++t) {
      for (std::size_t n = 0; n < st::kFrameLength; ++n) frame[n] = {static_cast<double>(audio[t * st::kHop + n]), 0.0};
      fft.fwd(spectrum, frame);
      sink = static_cast<float>(spectrum[1].real());
    }
  });
  std::printf("smart turn features, one 8 s window: %.3f ms (target 5 ms: ratio %.2f)\n", features_ms,
              features_ms / 5.0);
  std::printf("bare FFTs of the same window: %.3f ms; features / FFTs: %.2f\n", fft_ms, features_ms / fft_ms);
  return 0;
}
