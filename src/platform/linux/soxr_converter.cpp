// libsoxr as the platform's rate converter, in the backend module libkestro_soxr.so.

#include <soxr.h>

#include <string>

#include "platform/module_export.hpp"
#include "platform/rate_converter.hpp"

namespace kestro::platform {
namespace {

// Owns one soxr handle and deletes it once on destruction; copies are disabled so no second owner
// can free it.
class SoxrConverter final : public RateConverter {
 public:
  explicit SoxrConverter(soxr_t converter) : converter_(converter) {}
  ~SoxrConverter() override { soxr_delete(converter_); }
  SoxrConverter(const SoxrConverter&) = delete;
  SoxrConverter& operator=(const SoxrConverter&) = delete;

  bool process(const float* input, std::size_t frames, std::size_t* used, float* output, std::size_t capacity,
               std::size_t* produced) override {
    // soxr returns null on success, so true means the call worked; `used` and `produced` report
    // the frames consumed from input and written to output.
    return soxr_process(converter_, input, frames, used, output, capacity, produced) == nullptr;
  }

 private:
  soxr_t converter_;
};

}  // namespace
}  // namespace kestro::platform

// The caller owns the converter; null with `error` set when it cannot be made.
KESTRO_MODULE_EXPORT kestro::platform::RateConverter* kestro_soxr_open_converter(std::uint32_t from_rate,
                                                                                std::uint32_t to_rate,
                                                                                std::string* error) {
  try {
    soxr_error_t failure = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel, so a frame is one float; input and output are both interleaved 32-bit floats at
    // high quality.
    soxr_t converter = soxr_create(from_rate, to_rate, 1, &failure, &io, &quality, nullptr);
    // Failure is read from the error text, not the handle; the caller gets it through `error`.
    if (failure != nullptr) {
      *error = failure;
      return nullptr;
    }
    return new kestro::platform::SoxrConverter(converter);
  } catch (...) {
    *error = "out of memory";
    return nullptr;
  }
}
