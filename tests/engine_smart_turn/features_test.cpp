// The feature extraction against a reference computed independently with numpy by the fixture
// generator, the mel bank's values at a few points, and the windowing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "engine/smart_turn_features.hpp"
#include "fixtures/paths.hpp"
#include "fixtures/signals.hpp"

namespace {

namespace st = kestro::engine::smart_turn;

template <class T>
std::vector<T> read_raw(const char* name) {
  std::ifstream in(kestro::testing::fixture_dir() / "features" / name, std::ios::binary);
  std::vector<T> values;
  T value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

using kestro::testing::sine;

TEST(SmartTurnFeatures, MatchTheNumpyReference) {
  const std::vector<float> input = read_raw<float>("input.f32");
  const std::vector<float> expected = read_raw<float>("features.f32");
  ASSERT_EQ(input.size(), 100000u);
  ASSERT_EQ(expected.size(), st::kFeatureCount);
  const std::vector<float> features = st::log_mel_features(input);
  ASSERT_EQ(features.size(), st::kFeatureCount);
  float worst = 0.0f;
  for (std::size_t i = 0; i < features.size(); ++i) worst = std::max(worst, std::abs(features[i] - expected[i]));
  EXPECT_LT(worst, 1e-4f);
}

TEST(SmartTurnFeatures, MelBankMatchesReferenceAndCheckpoints) {
  const std::vector<double> bank = st::mel_filter_bank();
  const std::vector<double> reference = read_raw<double>("mel_filters.f64");
  ASSERT_EQ(bank.size(), st::kMelBands * st::kFftBins);
  ASSERT_EQ(reference.size(), bank.size());
  for (std::size_t i = 0; i < bank.size(); ++i) ASSERT_NEAR(bank[i], reference[i], 1e-12) << "index " << i;
  struct Checkpoint {
    std::size_t band, bin;
    double weight;
  };
  const Checkpoint checkpoints[] = {
      {0, 0, 0.0}, {0, 1, 0.024862593984176087}, {0, 2, 0.0}, {26, 25, 0.02211421726709443},
      {79, 190, 0.002232055052712634}, {79, 200, 0.0},
  };
  for (const Checkpoint& c : checkpoints)
    EXPECT_NEAR(bank[c.band * st::kFftBins + c.bin], c.weight, 1e-15) << c.band << "," << c.bin;
}

TEST(SmartTurnFeatures, OneKilohertzToneLandsInItsBand) {
  // 1000 Hz is bin 25; the band that weighs that bin most must carry the most energy.
  const std::vector<double> bank = st::mel_filter_bank();
  std::size_t predicted = 0;
  for (std::size_t m = 1; m < st::kMelBands; ++m)
    if (bank[m * st::kFftBins + 25] > bank[predicted * st::kFftBins + 25]) predicted = m;
  const std::vector<float> features = st::log_mel_features(sine(st::kWindowSamples, 1000.0, 0.5));
  const std::size_t frame = 400;
  std::size_t loudest = 0;
  for (std::size_t m = 1; m < st::kMelBands; ++m)
    if (features[m * st::kFrames + frame] > features[loudest * st::kFrames + frame]) loudest = m;
  EXPECT_EQ(loudest, predicted);
  EXPECT_EQ(predicted, 26u);
}

TEST(SmartTurnFeatures, OneExtractorGivesEachWindowOnlyItsOwnFeatures) {
  // Kept buffers must not carry anything of an earlier window into a later one.
  const std::vector<std::vector<float>> windows = {
      sine(200000, 330.0, 0.3), sine(1000, 880.0, 0.2), {}, sine(st::kWindowSamples, 1000.0, 0.5), sine(7, 100.0, 0.9),
  };
  st::LogMelExtractor extractor;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(i);
    const std::span<const float> reused = extractor.features(windows[i]);
    EXPECT_EQ(std::vector<float>(reused.begin(), reused.end()), st::log_mel_features(windows[i]));
  }
}

TEST(SmartTurnFeatures, WindowingRules) {
  // Empty audio: a window of zeros, so every feature is the same value.
  const std::vector<float> empty = st::log_mel_features({});
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [&](float v) { return v == empty[0]; }));

  // A long input contributes only its last 128000 samples.
  const std::vector<float> long_input = sine(200000, 330.0, 0.3);
  const std::vector<float> tail(long_input.end() - st::kWindowSamples, long_input.end());
  EXPECT_EQ(st::log_mel_features(long_input), st::log_mel_features(tail));

  // A short input is placed at the end, after zeros.
  const std::vector<float> short_input = sine(1000, 330.0, 0.3);
  std::vector<float> padded(st::kWindowSamples - short_input.size(), 0.0f);
  padded.insert(padded.end(), short_input.begin(), short_input.end());
  EXPECT_EQ(st::log_mel_features(short_input), st::log_mel_features(padded));
}

}  // namespace
