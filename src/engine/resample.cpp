#include "engine/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>

#include "platform/rate_converter.hpp"

namespace kestro::engine {

FixedRatioChunks fixed_ratio_chunks(std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0) return {};
  std::uint64_t divisor = std::gcd(from_rate, to_rate);
  std::uint64_t from_step = from_rate / divisor;
  std::uint64_t to_step = to_rate / divisor;
  std::uint64_t multiple = (1024 + from_step - 1) / from_step;
  return {static_cast<std::size_t>(from_step * multiple), static_cast<std::size_t>(to_step * multiple)};
}

std::size_t resampled_length(std::size_t input_length, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0) return 0;
  return static_cast<std::size_t>(static_cast<std::uint64_t>(input_length) * to_rate / from_rate);
}

namespace {

// Feeds one chunk (or, with `input` null, the end of input) and appends what comes out. A failed call
// contributes nothing.
void feed(platform::RateConverter& resampler, const float* input, std::size_t frames, std::vector<float>& scratch,
          std::vector<float>& output) {
  std::size_t used_total = 0;
  for (;;) {
    std::size_t used = 0;
    std::size_t produced = 0;
    const float* at = input != nullptr ? input + used_total : nullptr;
    if (!resampler.process(at, frames - used_total, &used, scratch.data(), scratch.size(), &produced)) return;
    output.insert(output.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(produced));
    used_total += used;
    bool input_left = input != nullptr && used_total < frames;
    // More output can be waiting when the scratch buffer filled up.
    if (!input_left && produced < scratch.size()) return;
  }
}

}  // namespace

std::vector<float> resample(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (samples.empty() || from_rate == 0 || to_rate == 0) return {};
  if (from_rate == to_rate) return {samples.begin(), samples.end()};
  auto chunks = fixed_ratio_chunks(from_rate, to_rate);
  std::size_t expected = resampled_length(samples.size(), from_rate, to_rate);
  std::vector<float> output;
  output.reserve(expected + 2048);
  auto resampler = platform::open_rate_converter(from_rate, to_rate);
  if (!resampler) {
    // Nothing comes out then, as for any failed call; the cause is worth a line all the same.
    std::fprintf(stderr, "[engine::resample] %s\n", resampler.error().c_str());
    return {};
  }
  std::vector<float> scratch(chunks.output_frames + 64);
  std::size_t full = samples.size() / chunks.input_frames * chunks.input_frames;
  for (std::size_t at = 0; at < full; at += chunks.input_frames) {
    feed(**resampler, samples.data() + at, chunks.input_frames, scratch, output);
  }
  // The last chunk is always fed, zero-padded, even when nothing remains of the input.
  std::vector<float> last(chunks.input_frames, 0.0f);
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(full), samples.end(), last.begin());
  feed(**resampler, last.data(), last.size(), scratch, output);
  // The converter holds back its filter delay until it is told the input ended.
  feed(**resampler, nullptr, 0, scratch, output);
  output.resize(std::min(expected, output.size()));
  return output;
}

EngineResult<std::vector<float>> prepare_for_recognizer(std::span<const float> samples, std::uint32_t from_rate,
                                                        std::uint32_t to_rate) {
  auto resampled = resample(samples, from_rate, to_rate);
  if (resampled.size() < kMinRecognizerSamples) return std::unexpected(EngineError::no_speech());
  if (!std::all_of(resampled.begin(), resampled.end(), [](float s) { return std::isfinite(s); })) {
    return std::unexpected(EngineError::capture("captured audio contained non-finite samples"));
  }
  return resampled;
}

EngineResult<std::uint32_t> recognizer_rate(const ResolvedDictationModel& model) {
  if (auto violation = asr::contract_error(model.model)) return std::unexpected(std::move(*violation));
  return static_cast<std::uint32_t>(model.model.features.sample_rate);
}

}  // namespace kestro::engine
