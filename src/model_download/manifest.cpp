/*
 * Turns catalogue JSON into `Manifest` records and checks entries against pins before download.
 * `verify_manifest` parses with the strict json_record reader. `read_manifest` then descends
 * through the model and asset readers, `read_shared_members`, `read_source` and `read_files`. Each
 * level runs through `read_record`, which requires an object and puts the record name in front of
 * any failure, so a message traces its path from "manifest parse error" through "Manifest",
 * "ModelEntry" and "FileEntry" down to the field. The validate functions then compare each file's
 * size and digest with the pin for its id and role, and `speech_candidates` lists preferred model
 * ids for a language.
 */
#include "model_download/manifest.hpp"

#include <algorithm>

#include "app/json_record.hpp"

namespace kestro::model_download {
namespace {

namespace jr = json_record;

constexpr const char* kManifestParseError = "manifest parse error";

// Runs `read` for the record and names the record in its failure.
template <class T, class Reader>
Result<T> read_record(const Json& value, std::string_view record, Reader read) {
  // A value that is not an object fails before `read` runs; its message already names the record
  // as the expected struct.
  KESTRO_TRY(jr::expect_object(value, record));
  auto out = read(value);
  // Only failures from inside the record get the record name in front, which nests once per level
  // of reading.
  if (!out) return fail(std::string(record), out.error());
  return out;
}

Result<Source> read_source(const Json& value) {
  return read_record<Source>(value, "Source", [](const Json& object) -> Result<Source> {
    Source out;
    KESTRO_TRY(jr::required_texts(
        object, {{"provider", &out.provider}, {"repo", &out.repo}, {"revision", &out.revision}}));
    return out;
  });
}

Result<FileEntry> read_file_entry(const Json& value) {
  return read_record<FileEntry>(value, "FileEntry", [](const Json& object) -> Result<FileEntry> {
    FileEntry out;
    KESTRO_TRY(jr::required_texts(
        object, {{"role", &out.role}, {"path", &out.path}, {"url", &out.url}, {"sha256", &out.sha256}}));
    // Read as u64, so a negative or fractional size is refused rather than converted.
    auto size = jr::required_u64(object, "size");
    if (!size) return std::unexpected(size.error());
    out.size = *size;
    return out;
  });
}

Result<std::vector<FileEntry>> read_files(const Json& value) {
  return jr::list_of<FileEntry>(value, read_file_entry);
}

// The members that speech models and assets share.
template <class Entry>
Status read_shared_members(const Json& object, Entry& out) {
  // Only `languages` may be absent here; `totalSize`, `source` and `files` are required.
  auto languages = jr::optional_text_list(object, "languages");
  if (!languages) return std::unexpected(languages.error());
  out.languages = std::move(*languages);
  auto total = jr::required_u64(object, "totalSize");
  if (!total) return std::unexpected(total.error());
  out.total_size = *total;
  auto source = jr::required_as<Source>(object, "source", read_source);
  if (!source) return std::unexpected(source.error());
  out.source = std::move(*source);
  auto files = jr::required_as<std::vector<FileEntry>>(object, "files", read_files);
  if (!files) return std::unexpected(files.error());
  out.files = std::move(*files);
  return {};
}

Result<ModelEntry> read_model_entry(const Json& value) {
  return read_record<ModelEntry>(value, "ModelEntry", [](const Json& object) -> Result<ModelEntry> {
    ModelEntry out;
    KESTRO_TRY(jr::required_texts(object, {{"id", &out.id},
                                           {"version", &out.version},
                                           {"format", &out.format},
                                           {"modelType", &out.model_type}}));
    // A bad `features` value fails with "Features" inside "ModelEntry", since `features_from_json`
    // goes through `read_record` too.
    auto features = jr::required_as<Features>(object, "features", features_from_json);
    if (!features) return std::unexpected(features.error());
    out.features = std::move(*features);
    KESTRO_TRY(read_shared_members(object, out));
    return out;
  });
}

Result<AssetEntry> read_asset_entry(const Json& value) {
  return read_record<AssetEntry>(value, "AssetEntry", [](const Json& object) -> Result<AssetEntry> {
    AssetEntry out;
    KESTRO_TRY(jr::required_texts(object, {{"kind", &out.kind},
                                           {"id", &out.id},
                                           {"version", &out.version},
                                           {"format", &out.format},
                                           {"license", &out.license}}));
    KESTRO_TRY(read_shared_members(object, out));
    return out;
  });
}

Result<Manifest> read_manifest(const Json& value) {
  return read_record<Manifest>(value, "Manifest", [](const Json& object) -> Result<Manifest> {
    Manifest out;
    auto version = jr::member(object, "schema_version");
    if (!version) return std::unexpected(version.error());
    // A missing `schema_version` and a JSON null both leave it unset. Any other value must pass
    // `u32`, so a string such as "3" fails, and the field is named in the message.
    if (*version != nullptr && !(*version)->is_null()) {
      auto number = jr::u32(**version);
      if (!number) return fail("field `schema_version`", number.error());
      out.schema_version = *number;
    }
    auto models = jr::optional_list<ModelEntry>(object, "models", read_model_entry);
    if (!models) return std::unexpected(models.error());
    out.models = std::move(*models);
    auto assets = jr::optional_list<AssetEntry>(object, "assets", read_asset_entry);
    if (!assets) return std::unexpected(assets.error());
    out.assets = std::move(*assets);
    return out;
  });
}

std::unexpected<DownloadError> pins_mismatch(const std::string& id, const std::string& role) {
  return std::unexpected(DownloadError::manifest("manifest pins do not match compiled pins for " + id + ":" + role));
}

// Both the size and the digest must match; the digest is compared through `sha256_equal`, not as
// plain text.
bool matches_pin(const FileEntry& file, const FilePin& pin) {
  return file.size == pin.size && sha256_equal(file.sha256, pin.sha256);
}

}  // namespace

Result<Manifest> verify_manifest(std::string_view bytes) {
  auto value = jr::parse(bytes);
  // Parse failures and reading failures carry the same leading text, so callers see one kind of
  // catalogue error.
  if (!value) return fail(kManifestParseError, value.error());
  auto manifest = read_manifest(*value);
  if (!manifest) return fail(kManifestParseError, manifest.error());
  return manifest;
}

const ModelEntry* find_model(const Manifest& manifest, std::string_view id) {
  // Only the first entry with an id is ever found; later entries with the same id are never used.
  auto found = std::ranges::find(manifest.models, id, &ModelEntry::id);
  return found == manifest.models.end() ? nullptr : &*found;
}

const AssetEntry* smart_turn_entry(const Manifest& manifest) {
  // The kind must equal "smartTurn" exactly; the first such asset wins.
  auto found = std::ranges::find(manifest.assets, std::string_view(kSmartTurnKind), &AssetEntry::kind);
  return found == manifest.assets.end() ? nullptr : &*found;
}

OrderedJson features_to_json(const Features& features) {
  // The keys are set in the written order, and they are the same three names that
  // `features_from_json` reads back.
  OrderedJson out = OrderedJson::object();
  out["sampleRate"] = features.sample_rate;
  out["featDim"] = features.feat_dim;
  out["normalizeType"] = features.normalize_type;
  return out;
}

Result<Features> features_from_json(const Json& value) {
  return read_record<Features>(value, "Features", [](const Json& object) -> Result<Features> {
    // Each number must fit in a signed 32-bit integer, so a rate of 16000 reads but 3000000000 is
    // refused.
    auto rate = jr::required_i32(object, "sampleRate");
    if (!rate) return std::unexpected(rate.error());
    auto dim = jr::required_i32(object, "featDim");
    if (!dim) return std::unexpected(dim.error());
    auto normalize = jr::required_text(object, "normalizeType");
    if (!normalize) return std::unexpected(normalize.error());
    return Features{*rate, *dim, std::move(*normalize)};
  });
}

DownloadResult<Manifest> compiled_manifest() {
  // The compiled text goes through the same strict reader on every call, and a failure becomes a
  // `Manifest`-kind download error.
  auto manifest = verify_manifest(compiled_manifest_text());
  if (!manifest) return std::unexpected(DownloadError::manifest(manifest.error()));
  return std::move(*manifest);
}

// The path is split at '/' and each name is checked. A leading '/' is caught first, and an empty
// name catches "a//b" and "a/". For example, "models/../x" fails at "..", while "dir/model.onnx"
// passes.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Bytes below 0x20 and 0x7F are refused, while bytes from 0x80 up, as in UTF-8 names, are
  // allowed; a backslash has no special meaning.
  return std::ranges::none_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

DownloadResult<void> validate_speech_entry(const ModelEntry& entry) {
  return validate_speech_entry(entry, pinned_file);
}

// A file with no pin fails with its own message, apart from a mismatch; an entry with no files
// passes.
DownloadResult<void> validate_speech_entry(const ModelEntry& entry, const PinLookup& pins) {
  for (const auto& file : entry.files) {
    auto pin = pins(entry.id, file.role);
    if (!pin) {
      return std::unexpected(DownloadError::manifest("missing compiled pin for " + entry.id + ":" + file.role));
    }
    // A path that is not plain relative gets the same mismatch message as a wrong size or digest.
    if (!matches_pin(file, *pin) || !is_plain_relative_path(file.path)) return pins_mismatch(entry.id, file.role);
  }
  return {};
}

DownloadResult<std::reference_wrapper<const FileEntry>> validate_smart_turn_entry(const AssetEntry& entry) {
  return validate_smart_turn_entry(entry, pinned_file);
}

DownloadResult<std::reference_wrapper<const FileEntry>> validate_smart_turn_entry(const AssetEntry& entry,
                                                                                  const PinLookup& pins) {
  // Only kind, id, format, repo and revision are compared with the compiled identity; provider,
  // version, license and languages are not.
  if (entry.kind != kSmartTurnKind || entry.id != kSmartTurnId || entry.format != kSmartTurnFormat ||
      entry.source.repo != kSmartTurnRepo || entry.source.revision != kSmartTurnRevision) {
    return std::unexpected(DownloadError::manifest("smart turn catalog entry does not match compiled identity"));
  }
  // Only the first file whose role is "onnx" is checked; any other file in the entry is neither
  // checked nor returned.
  auto onnx = std::ranges::find(entry.files, std::string_view(kSmartTurnRole), &FileEntry::role);
  if (onnx == entry.files.end()) return std::unexpected(DownloadError::manifest("smart turn asset has no onnx file"));
  auto pin = pins(kSmartTurnId, kSmartTurnRole);
  if (!pin) return std::unexpected(DownloadError::manifest("missing compiled smart turn pin"));
  // The file must also carry exactly the compiled file name, besides matching the pin.
  if (onnx->path != kSmartTurnFileName || !matches_pin(*onnx, *pin)) {
    return std::unexpected(DownloadError::manifest("smart turn file metadata does not match compiled pins"));
  }
  // The reference points into `entry.files`, so `entry` must outlive the result.
  return std::cref(*onnx);
}

std::vector<std::string> speech_candidates(const Manifest& manifest, std::string_view language) {
  std::vector<std::string> out;
  // Walks the fixed preference order, not the catalogue order, so an id missing from
  // `kSpeechModelOrder` is never offered. The language is compared exactly, so "en" does not match
  // "en-US".
  for (std::string_view id : kSpeechModelOrder) {
    const ModelEntry* entry = find_model(manifest, id);
    if (entry && std::ranges::find(entry->languages, language) != entry->languages.end()) out.emplace_back(id);
  }
  return out;
}

}  // namespace kestro::model_download
