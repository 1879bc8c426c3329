// Whatever the install-record readers accept must encode, and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model_download/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro::model_download;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Any record that read_sentinel accepts must encode, and reading the encoded text again must
  // give an equal record. std::abort tells the fuzzer that a round trip broke.
  if (auto record = read_sentinel(text)) {
    auto encoded = encode_sentinel(*record);
    if (!encoded) std::abort();
    auto again = read_sentinel(*encoded);
    if (!again || !(*again == *record)) std::abort();
  }
  // The same bytes are tried separately against the smart-turn reader, so one input can exercise
  // both formats.
  if (auto record = read_smart_turn_sentinel(text)) {
    auto encoded = encode_smart_turn_sentinel(*record);
    if (!encoded) std::abort();
    auto again = read_smart_turn_sentinel(*encoded);
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
