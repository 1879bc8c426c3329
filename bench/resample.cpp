// The resampler's throughput next to one direct libsoxr call on the same input, at the same quality. The
// wrapper feeds fixed chunks and pads the last one; it should cost less than 5 % more. The two alternate
// round by round; the figure is the median of the rounds' ratios.

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "bench_support.hpp"
#include "engine/resample.hpp"

namespace {

std::vector<float> direct_soxr(const std::vector<float>& input, double from, double to) {
  std::vector<float> output(static_cast<std::size_t>(double(input.size()) * to / from) + 16);
  std::size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_oneshot(from, to, 1, input.data(), input.size(), nullptr, output.data(), output.size(), &done, &io,
               &quality, nullptr);
  output.resize(done);
  return output;
}

}  // namespace

int main() {
  struct Case {
    std::uint32_t from;
    double seconds;
  };
  const Case cases[] = {{48000, 12.0}, {44100, 12.0}, {48000, 1.0}};
  for (const auto& c : cases) {
    std::vector<float> input(static_cast<std::size_t>(c.from * c.seconds));
    for (std::size_t i = 0; i < input.size(); ++i) {
      input[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / c.from));
    }
    std::size_t sink = 0;
    const kestro::bench::Paired paired = kestro::bench::paired_rounds(
        31, [&] { sink += kestro::engine::resample(input, c.from, 16000).size(); },
        [&] { sink += direct_soxr(input, c.from, 16000).size(); });
    std::printf("resample %u Hz -> 16000 Hz, %.0f s: direct soxr %.3f ms, wrapper %.3f ms, median ratio %.3f "
                "(target < 1.05)\n",
                c.from, c.seconds, paired.reference_ms, paired.ours_ms, paired.ratio);
    if (sink == 0) std::printf("no output\n");
  }
  return 0;
}
