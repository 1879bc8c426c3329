/*
 * These tests check the resampler and the recognizer's input preparation on generated signals.
 * fixed_ratio_chunks is held to scaling the reduced rate ratio up to at least 1024 input frames.
 * resample is held to floor output lengths, to a bit-exact copy at equal rates, and to a pass band
 * and a stop band measured in decibels. prepare_for_recognizer must reject short audio before it
 * looks for non-finite samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/resample.hpp"

namespace kestro::engine {
namespace {

// Sample i is amplitude * sin(2π·frequency·i / rate), so a 1000 Hz tone at 48000 Hz repeats every
// 48 samples.
std::vector<float> tone(double frequency, std::uint32_t rate, std::size_t length, float amplitude = 0.5f) {
  std::vector<float> samples(length);
  for (std::size_t i = 0; i < length; ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
  }
  return samples;
}

double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / double(samples.size()));
}

// Amplitude ratio in decibels: a ratio of 0.5 gives about -6.02 dB, and 0.001 gives -60 dB.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Each rate pair reduces to its smallest ratio, which is then multiplied up to at least 1024 input
// frames. 48000:16000 is 3:1, and the first multiple of 3 from 1024 is 1026, giving 342 out.
// 44100:16000 is 441:160, and 441·3 = 1323 gives 480. A source rate of 0 gives 0 and 0.
TEST(FixedRatioChunks, ReducedRatioScaledToAtLeast1024Frames) {
  struct Case {
    std::uint32_t from, to;
    std::size_t in, out;
  };
  const Case cases[] = {{48000, 16000, 1026, 342}, {44100, 16000, 1323, 480}, {16000, 48000, 1024, 3072},
                        {8000, 16000, 1024, 2048}, {0, 16000, 0, 0}};
  for (const auto& c : cases) {
    auto chunks = fixed_ratio_chunks(c.from, c.to);
    EXPECT_EQ(chunks.input_frames, c.in) << c.from << " -> " << c.to;
    EXPECT_EQ(chunks.output_frames, c.out) << c.from << " -> " << c.to;
  }
}

// Lengths are floor(length·to/from): 4797/3 gives 1599, 1000·160/441 = 362.8 gives 362, and 1
// sample at 3:1 gives 0.
TEST(Resample, OutputLengths) {
  struct Case {
    std::size_t length;
    std::uint32_t from, to;
    std::size_t expected;
  };
  const Case cases[] = {
      {0, 48000, 16000, 0},     {4800, 48000, 16000, 1600}, {4797, 48000, 16000, 1599},
      {1000, 44100, 16000, 362}, {2052, 48000, 16000, 684},  {1026, 48000, 16000, 342},
      {1, 48000, 16000, 0},     {3, 48000, 16000, 1},       {480000, 44100, 16000, 174149},
      {1600, 16000, 48000, 4800}, {5, 16000, 16000, 5},
      // A rate of 0 never reaches a division.
      {100, 0, 16000, 0},       {100, 16000, 0, 0},         {100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The samples are a constant, since only the length is checked here.
    std::vector<float> input(c.length, 0.25f);
    EXPECT_EQ(resample(input, c.from, c.to).size(), c.expected) << c.length << " at " << c.from << " -> " << c.to;
  }
}

TEST(Resample, EqualRatesCopyExactly) {
  const std::vector<float> input = {0.1f, -0.2f, std::nanf(""), 1.5f};
  auto output = resample(input, 16000, 16000);
  ASSERT_EQ(output.size(), input.size());
  // The comparison is by bytes because the NaN would make an element-wise == comparison fail even
  // on a perfect copy.
  EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(Resample, KeepsAOneKilohertzToneAndRemovesContentAboveTheNewNyquist) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    // rate * 2 samples is two seconds of tone, so the 16 kHz output holds 32000 samples.
    auto input = tone(1000.0, rate, rate * 2);
    auto output = resample(input, rate, 16000);
    // Leave out the edges, where the filter sees the start and the end of the signal.
    std::span<const float> middle(output.data() + 4000, output.size() - 8000);
    // The 1 kHz tone must keep its level within 0.5 dB. The middle skips 4000 output samples,
    // which is 250 ms, at each end.
    EXPECT_NEAR(decibels(rms(middle) / rms(input)), 0.0, 0.5) << rate;

    // At 10 kHz the tone lies above 8 kHz, the Nyquist frequency of 16 kHz. It must come out at
    // least 60 dB down.
    auto high = tone(10000.0, rate, rate * 2);
    auto removed = resample(high, rate, 16000);
    std::span<const float> removed_middle(removed.data() + 4000, removed.size() - 8000);
    EXPECT_LT(decibels(rms(removed_middle) / rms(high)), -60.0) << rate;
  }
}

TEST(Resample, KeepsTheSignalInPlace) {
  // A click in the middle of a 48 kHz segment comes out at the matching place at 16 kHz.
  std::vector<float> input(48000, 0.0f);
  input[24000] = 1.0f;
  auto output = resample(input, 48000, 16000);
  // The peak is chosen by absolute value, so a negative filter lobe counts as much as a positive
  // one.
  auto peak = std::max_element(output.begin(), output.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
  // Input sample 24000 at a 3:1 ratio maps to 8000. Two samples of slack allow for the filter's
  // delay.
  EXPECT_NEAR(double(peak - output.begin()), 8000.0, 2.0);
}

}  // namespace
}  // namespace kestro::engine

namespace kestro::engine {
namespace {

// The threshold is 1600 resampled samples: 4797 at 48 kHz resamples to 1599 and is refused. A NaN
// in 1599 samples still reports no_speech, so the length check must come first.
TEST(PrepareForRecognizer, LengthIsCheckedBeforeFiniteness) {
  struct Case {
    std::string name;
    std::size_t length;
    std::uint32_t rate;
    bool with_nan;
    std::optional<EngineError> error;
  };
  const EngineError non_finite = EngineError::capture("captured audio contained non-finite samples");
  const Case cases[] = {
      {"empty", 0, 16000, false, EngineError::no_speech()},
      {"4800 at 48 kHz", 4800, 48000, false, std::nullopt},
      {"4797 at 48 kHz", 4797, 48000, false, EngineError::no_speech()},
      {"1599 at the model rate", 1599, 16000, false, EngineError::no_speech()},
      {"1600 at the model rate", 1600, 16000, false, std::nullopt},
      {"a NaN in 1600", 1600, 16000, true, non_finite},
      {"a NaN in 1599", 1599, 16000, true, EngineError::no_speech()},
      {"a NaN at 48 kHz", 9600, 48000, true, non_finite},
  };
  for (const auto& c : cases) {
    std::vector<float> samples(c.length, 0.1f);
    // The NaN goes in the middle, away from the filter's edges.
    if (c.with_nan) samples[c.length / 2] = std::nanf("");
    auto prepared = prepare_for_recognizer(samples, c.rate, 16000);
    if (c.error) {
      ASSERT_FALSE(prepared.has_value()) << c.name;
      EXPECT_EQ(prepared.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(prepared.has_value()) << c.name << ": " << prepared.error().detail();
      // A successful preparation has exactly the length that resampled_length predicts.
      EXPECT_EQ(prepared->size(), resampled_length(c.length, c.rate, 16000)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestro::engine
