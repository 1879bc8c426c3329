#pragma once
// Sample-rate conversion of one mono 32-bit float stream at high quality. On Linux: libsoxr, in the
// backend module libkestro_soxr.so, loaded when the first converter is opened.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/result.hpp"

namespace kestro::platform {

class RateConverter {
 public:
  virtual ~RateConverter() = default;
  // Consumes up to `frames` of `input` (null: the input has ended, and the converter gives out what it
  // still holds) and writes up to `capacity` frames to `output`. False when the converter failed.
  virtual bool process(const float* input, std::size_t frames, std::size_t* used, float* output,
                       std::size_t capacity, std::size_t* produced) = 0;
};

// Fails with "rate converter could not be created: <cause>", or with the module loader's text.
Result<std::unique_ptr<RateConverter>> open_rate_converter(std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace kestro::platform
