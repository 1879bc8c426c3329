// Whatever the settings reader accepts must encode, and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  // Input that is not JSON, or JSON that is not valid settings, is not of interest and returns 0.
  auto value = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto record = settings::read_settings(*value);
  if (!record) return 0;
  // Two round trips must each reproduce the record. One goes through the file text and parse_json
  // again, and the other goes straight through to_value_form without text.
  auto file = settings::encode_file_form(*record);
  if (!file) std::abort();
  auto again = parse_json(*file);
  if (!again) std::abort();
  auto reread = settings::read_settings(*again);
  if (!reread || !(*reread == *record)) std::abort();
  auto value_form = settings::read_settings(settings::to_value_form(*record));
  if (!value_form || !(*value_form == *record)) std::abort();
  return 0;
}
