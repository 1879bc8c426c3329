/*
 * Builds catalogue entries for the speech model and Smart Turn from the compiled catalogue,
 * pairing each file with bytes read from the generated fixtures, and turns them into download
 * sources for a hub origin with the given CA as trusted roots.
 */
#include "support/hub_model_sources.hpp"

#include "fixtures/paths.hpp"
#include "model_download/manifest.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace md = model_download;
namespace {

md::CatalogueEntry compiled_entry(const std::string& id) {
  for (const auto& entry : md::compiled_catalogue_entries()) {
    if (entry.id == id) return entry;
  }
  // An id missing from the compiled catalogue gives an empty entry, which then lists no files.
  return {};
}

md::CatalogueEntry entry_of(md::CatalogueEntry entry, const std::vector<HubFile>& files, ModelHub* publish_on) {
  if (publish_on == nullptr) return hub_entry(std::move(entry), files);
  return publish_entry(*publish_on, std::move(entry), files);
}

}  // namespace

std::vector<HubFile> hub_speech_files() {
  const auto generated = fixture_dir() / "nemo_tdt";
  std::vector<HubFile> files;
  for (const auto& file : compiled_entry(kHubSpeechModelId).files) {
    // The catalogue's path is kept, but the bytes come from the fixture named by role; role
    // "encoder" reads encoder.onnx.
    const std::string name = file.role == "tokens" ? "tokens.txt" : file.role + ".onnx";
    files.push_back({file.role, file.path, read_file(generated / name)});
  }
  return files;
}

HubFile hub_smart_turn_file() {
  return {md::kSmartTurnRole, md::kSmartTurnFileName, read_file(fixture_dir() / "smart_turn" / "constant_0.8.onnx")};
}

std::vector<md::CatalogueEntry> hub_model_entries(ModelHub* publish_on) {
  // The speech model comes first, so that publishing gives its files the lower blob numbers.
  return {entry_of(compiled_entry(kHubSpeechModelId), hub_speech_files(), publish_on),
          entry_of(compiled_entry(md::kSmartTurnId), {hub_smart_turn_file()}, publish_on)};
}

md::DownloadSources hub_model_sources(const std::string& hub_origin, const std::string& ca_pem, ModelHub* publish_on) {
  md::DownloadConfig config;
  config.trusted_roots_pem = ca_pem;
  return md::DownloadSources{config, hub_catalogue_rules(hub_model_entries(publish_on), hub_origin)};
}

}  // namespace kestro::testing
