// The rate converter of this platform: libsoxr, from the backend module libkestro_soxr.so, loaded when the
// first converter is opened.

#include "platform/backend_module.hpp"
#include "platform/rate_converter.hpp"

namespace kestro::platform {

Result<std::unique_ptr<RateConverter>> open_rate_converter(std::uint32_t from_rate, std::uint32_t to_rate) {
  auto open = module_function<RateConverter*(std::uint32_t, std::uint32_t, std::string*)>(
      "libkestro_soxr.so", "kestro_soxr_open_converter");
  if (!open) return fail(open.error());
  std::string error;
  RateConverter* converter = (*open)(from_rate, to_rate, &error);
  if (!converter) return fail("rate converter could not be created", error);
  return std::unique_ptr<RateConverter>(converter);
}

}  // namespace kestro::platform
