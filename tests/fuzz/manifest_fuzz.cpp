// Whatever the catalogue reader accepts goes through the entry checks and the candidates without harm.
#include <cstdint>
#include <string_view>

#include "model_download/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro::model_download;
  auto manifest = verify_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) return 0;
  for (const auto& model : manifest->models) {
    (void)validate_speech_entry(model);
    for (const auto& language : model.languages) (void)speech_candidates(*manifest, language);
  }
  if (const AssetEntry* asset = smart_turn_entry(*manifest)) (void)validate_smart_turn_entry(*asset);
  return 0;
}
