#pragma once
// Rate conversion of whole mono segments, for the recogniser and the end-of-turn model (both 16 kHz).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/asr.hpp"
#include "engine/state.hpp"

namespace kestro::engine {

// The converter consumes `input_frames` and yields `output_frames` per call: the rates' reduced ratio
// scaled to the smallest multiple that takes at least 1024 input frames.
struct FixedRatioChunks {
  std::size_t input_frames = 0;
  std::size_t output_frames = 0;
};
FixedRatioChunks fixed_ratio_chunks(std::uint32_t from_rate, std::uint32_t to_rate);

// floor(length × to / from); 0 when either rate is 0.
std::size_t resampled_length(std::size_t input_length, std::uint32_t from_rate, std::uint32_t to_rate);

// Empty input, or a rate of 0, gives an empty result; equal rates give a copy. Never fails.
std::vector<float> resample(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

// Fewer than this many resampled samples (100 ms at 16 kHz) hold no speech.
inline constexpr std::size_t kMinRecognizerSamples = 1600;

// The segment at the model's rate: `NoSpeech` when too short (checked first), `Capture` when a sample is
// not finite.
EngineResult<std::vector<float>> prepare_for_recognizer(std::span<const float> samples, std::uint32_t from_rate,
                                                        std::uint32_t to_rate);

// The rate a segment must be brought to for `model`: the model's own rate once the model fits the
// recogniser's contract, else the contract's refusal. Asked before any resampling, so that the rate of a
// damaged install record (-16000, 2147483647) never sizes a buffer.
EngineResult<std::uint32_t> recognizer_rate(const ResolvedDictationModel& model);

}  // namespace kestro::engine
