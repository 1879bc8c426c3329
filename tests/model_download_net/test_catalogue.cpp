/*
 * Builds a small served catalogue: one speech model with three files and the Smart Turn asset,
 * with pattern bodies kept by URL path so the test server can serve them. catalogue_json renders a
 * Manifest as the server's JSON text. The constructor also fills CatalogueRules from the same
 * files: per-file pins, a fixed compiled manifest, the two entry validators and the Smart Turn
 * resolver. The catalogue therefore passes its own checks unless a test edits it.
 */
#include "test_catalogue.hpp"

namespace kestro::model_download::testing_net {
namespace {

Json files_json(const std::vector<FileEntry>& files) {
  Json out = Json::array();
  for (const auto& f : files) {
    // Each file object uses the same key names as the FileEntry fields.
    out.push_back({{"role", f.role}, {"path", f.path}, {"url", f.url}, {"sha256", f.sha256}, {"size", f.size}});
  }
  return out;
}

Json source_json(const Source& s) { return {{"provider", s.provider}, {"repo", s.repo}, {"revision", s.revision}}; }

FileEntry served_file(TestCatalogue& catalogue, const std::string& id, const std::string& role,
                      const std::string& path, std::size_t size, unsigned seed) {
  // Different seeds give each file different bytes, so a body served for the wrong file fails the
  // digest check.
  std::string body = pattern_bytes(size, seed);
  // For example, kTinyId with "tokens.txt" is served at "/models/tiny-model/rev/tokens.txt".
  FileEntry file{role, path, "/models/" + id + "/rev/" + path, sha256_hex(body), body.size()};
  catalogue.bodies[file.url] = std::move(body);
  return file;
}

}  // namespace

std::string catalogue_json(const Manifest& manifest) {
  Json models = Json::array();
  for (const auto& m : manifest.models) {
    models.push_back({{"id", m.id},
                      {"version", m.version},
                      {"format", m.format},
                      {"modelType", m.model_type},
                      {"features",
                       {{"sampleRate", m.features.sample_rate},
                        {"featDim", m.features.feat_dim},
                        {"normalizeType", m.features.normalize_type}}},
                      {"languages", m.languages},
                      {"totalSize", m.total_size},
                      {"source", source_json(m.source)},
                      {"files", files_json(m.files)}});
  }
  Json assets = Json::array();
  for (const auto& a : manifest.assets) {
    assets.push_back({{"kind", a.kind},
                      {"id", a.id},
                      {"version", a.version},
                      {"format", a.format},
                      {"languages", a.languages},
                      {"license", a.license},
                      {"totalSize", a.total_size},
                      {"source", source_json(a.source)},
                      {"files", files_json(a.files)}});
  }
  // The output is schema version 1, with models and assets as separate arrays using camelCase
  // keys.
  return Json{{"schemaVersion", 1}, {"models", models}, {"assets", assets}}.dump();
}

TestCatalogue::TestCatalogue() {
  ModelEntry model;
  model.id = kTinyId;
  model.version = "1";
  model.format = "sherpa-onnx-offline-transducer";
  model.model_type = "nemo_transducer";
  model.features = Features{16000, 80, "per_feature"};
  model.languages = {"en"};
  model.source = Source{"huggingface", "test/tiny", "rev"};
  // The files are 614400, 307200 and 2000 bytes.
  model.files = {served_file(*this, kTinyId, "encoder", "encoder.int8.onnx", 600 * 1024, 1),
                 served_file(*this, kTinyId, "decoder", "decoder.int8.onnx", 300 * 1024, 2),
                 served_file(*this, kTinyId, "tokens", "tokens.txt", 2000, 3)};
  // If the total starts at zero, it ends at 923600, the sum of the three file sizes.
  for (const auto& f : model.files) model.total_size += f.size;
  manifest.models.push_back(model);

  AssetEntry asset;
  asset.kind = kSmartTurnKind;
  asset.id = kSmartTurnId;
  asset.version = "3.2";
  asset.format = kSmartTurnFormat;
  asset.languages = {"en"};
  asset.license = "BSD-2-Clause";
  asset.source = Source{"huggingface", kSmartTurnRepo, kSmartTurnRevision};
  asset.files = {served_file(*this, kSmartTurnId, kSmartTurnRole, kSmartTurnFileName, 400 * 1024, 4)};
  asset.total_size = asset.files.front().size;
  manifest.assets.push_back(asset);

  // The map is held through a shared_ptr, so every copy of pin_of below looks up one shared set of
  // pins keyed by (id, role).
  auto pins = std::make_shared<std::map<std::pair<std::string, std::string>, FilePin>>();
  for (const auto& f : model.files) (*pins)[{model.id, f.role}] = FilePin{f.sha256, f.size};
  (*pins)[{asset.id, kSmartTurnRole}] = FilePin{asset.files.front().sha256, asset.files.front().size};
  auto pin_of = [pins](std::string_view id, std::string_view role) -> std::optional<FilePin> {
    auto found = pins->find({std::string(id), std::string(role)});
    if (found == pins->end()) return std::nullopt;
    return found->second;
  };
  // A copy taken now, so later changes to `manifest` are not seen by compiled_manifest.
  const Manifest compiled = manifest;
  rules.compiled_manifest = [compiled]() -> DownloadResult<Manifest> { return compiled; };
  rules.pinned_file = pin_of;
  // The first file with no pin, or whose size, digest or path does not match, decides the error.
  // An entry with no files passes.
  rules.validate_speech_entry = [pin_of](const ModelEntry& entry) -> DownloadResult<void> {
    for (const auto& f : entry.files) {
      auto pin = pin_of(entry.id, f.role);
      if (!pin) return std::unexpected(DownloadError::manifest("missing compiled pin for " + entry.id + ":" + f.role));
      if (pin->size != f.size || !sha256_equal(pin->sha256, f.sha256) || !is_plain_relative_path(f.path)) {
        return std::unexpected(
            DownloadError::manifest("manifest pins do not match compiled pins for " + entry.id + ":" + f.role));
      }
    }
    return {};
  };
  rules.validate_smart_turn_entry = [pin_of](const AssetEntry& entry) -> DownloadResult<FileEntry> {
    // The identity check comes first, so an entry with the wrong id or revision fails before its
    // files are looked at.
    if (entry.id != kSmartTurnId || entry.source.revision != kSmartTurnRevision) {
      return std::unexpected(DownloadError::manifest("smart turn catalog entry does not match compiled identity"));
    }
    // The pin was inserted above, so this lookup always finds it.
    auto pin = *pin_of(kSmartTurnId, kSmartTurnRole);
    for (const auto& f : entry.files) {
      // Returns the first file whose role, size and digest all match the pin. Any other files in
      // the entry are ignored.
      if (f.role == kSmartTurnRole && f.size == pin.size && sha256_equal(f.sha256, pin.sha256)) return f;
    }
    return std::unexpected(DownloadError::manifest("smart turn file metadata does not match compiled pins"));
  };
  // Captured by value, so the resolver keeps working after the pin map's other owners are gone.
  const FilePin smart_turn_pin = *pin_of(kSmartTurnId, kSmartTurnRole);
  rules.resolve_smart_turn = [smart_turn_pin](const std::filesystem::path& root) {
    return resolved_smart_turn_model_in_with_pin(root, smart_turn_pin);
  };
}

}  // namespace kestro::model_download::testing_net
