/*
 * Builds the status answers for the speech models and the Smart Turn model from the compiled
 * catalogue, what the store resolves on disk and this process's download records.
 * speech_model_status_entry makes one row per catalogue entry, and model_status_in folds the first
 * entry's row into the summary fields. Smart Turn status takes the first Smart Turn asset of the
 * catalogue, asks the resolver whether a valid install exists, and otherwise reports partial bytes
 * with the download or failure state. The to_ordered_json overloads write each result with keys in
 * a fixed order, omitting unset error fields.
 */
#include "model_download/status.hpp"

#include <algorithm>

#include "model_download/store.hpp"
#include "platform/unicode.hpp"

namespace kestro::model_download {
namespace fs = std::filesystem;
namespace {

// An absent value is written as an explicit null, so the key is always present; put_if_present
// below leaves the key out instead.
template <class T>
void put_nullable(OrderedJson& object, const char* name, const std::optional<T>& value) {
  if (value) {
    object[name] = *value;
  } else {
    object[name] = nullptr;
  }
}

void put_if_present(OrderedJson& object, const char* name, const std::optional<std::string>& value) {
  if (value) object[name] = *value;
}

std::optional<std::string> root_text(const std::optional<fs::path>& root) {
  if (!root) return std::nullopt;
  return path_text(*root);
}

// A final file of the catalogue size counts in full; otherwise whatever its partial file holds.
std::uint64_t bytes_on_disk(const fs::path& dir, const ModelEntry& entry) {
  std::uint64_t total = 0;
  for (const auto& file : entry.files) {
    std::error_code ec;
    const fs::path final_path = dir / file.path;
    // The final file counts only at exactly the catalogue size; otherwise its partial file is
    // counted. Example: a 900-byte final file for a 1000-byte entry, next to a 400-byte .part,
    // adds 400.
    if (fs::is_regular_file(final_path, ec) && fs::file_size(final_path, ec) == file.size && !ec) {
      total += file.size;
      continue;
    }
    // A missing partial file sets ec and adds nothing, so a file with neither a final nor a
    // partial copy counts zero.
    auto partial = fs::file_size(dir / (file.path + ".part"), ec);
    if (!ec) total += partial;
  }
  return total;
}

// Checks run in priority order: a resolved install reads present whatever its record says, and an
// entry without known pins reads unavailable before its record is looked at. Any phase not listed
// maps to absent.
std::string_view row_state(bool resolved, bool downloadable, const std::optional<SpeechDownloadState>& record) {
  if (resolved) return "present";
  if (!downloadable) return "unavailable";
  if (!record) return "absent";
  switch (record->phase) {
    case kPhaseConnecting: return "connecting";
    case kPhaseWaiting: return "waiting";
    case kPhaseDownloading: return "downloading";
    case kPhaseVerifying: return "verifying";
    case kPhaseError: return "failed";
    case kPhaseCancelled: return "cancelled";
    default: return "absent";
  }
}

}  // namespace

std::string path_text(const fs::path& path) { return platform::well_formed_utf8(path.native()); }

// An unknown id gets the generic name, never the id itself.
std::string speech_model_display_name(std::string_view id) {
  if (id == "parakeet-tdt-0.6b-v3-int8") return "Parakeet TDT 0.6b v3";
  if (id == "parakeet-tdt-1.1b-int8") return "Parakeet TDT 1.1B";
  if (id == "whisper-large-v3-turbo-int8") return "Whisper Large v3 Turbo";
  return "Speech model";
}

// Keys follow the struct's member order; bytesPresent and modelPath appear as null when unknown,
// while the error fields appear only when set.
OrderedJson to_ordered_json(const SpeechModelStatusEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["modelType"] = entry.model_type;
  out["format"] = entry.format;
  out["state"] = entry.state;
  put_nullable(out, "bytesPresent", entry.bytes_present);
  out["totalSize"] = entry.total_size;
  put_nullable(out, "modelPath", entry.model_path);
  out["languages"] = entry.languages;
  out["primary"] = entry.primary;
  out["canDownload"] = entry.can_download;
  out["canRetry"] = entry.can_retry;
  put_if_present(out, "errorKind", entry.error_kind);
  put_if_present(out, "errorFileRole", entry.error_file_role);
  put_if_present(out, "errorDetail", entry.error_detail);
  return out;
}

OrderedJson to_ordered_json(const ModelStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["state"] = status.state;
  out["id"] = status.id;
  put_nullable(out, "bytesPresent", status.bytes_present);
  out["totalSize"] = status.total_size;
  put_nullable(out, "modelsRoot", status.models_root);
  put_nullable(out, "modelPath", status.model_path);
  OrderedJson rows = OrderedJson::array();
  for (const auto& row : status.models) rows.push_back(to_ordered_json(row));
  out["models"] = std::move(rows);
  return out;
}

OrderedJson to_ordered_json(const SmartTurnModelStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = status.kind;
  out["modelId"] = status.model_id;
  out["state"] = status.state;
  put_nullable(out, "bytesPresent", status.bytes_present);
  put_nullable(out, "totalSize", status.total_size);
  put_nullable(out, "modelsRoot", status.models_root);
  put_nullable(out, "modelPath", status.model_path);
  put_nullable(out, "onnxPath", status.onnx_path);
  out["canDownload"] = status.can_download;
  out["canRetry"] = status.can_retry;
  put_if_present(out, "errorKind", status.error_kind);
  put_if_present(out, "errorDetail", status.error_detail);
  return out;
}

// An entry with no files counts as unknown, and one all-zero digest on any file makes the whole
// entry unknown.
bool pins_known(const ModelEntry& entry) {
  if (entry.files.empty()) return false;
  return std::ranges::none_of(entry.files, [](const FileEntry& file) {
    return std::ranges::all_of(file.sha256, [](char c) { return c == '0'; });
  });
}

SpeechModelStatusEntry speech_model_status_entry(const ModelEntry& entry, const std::optional<fs::path>& root,
                                                 const std::optional<SpeechDownloadState>& record,
                                                 bool any_download_active, bool primary) {
  // Resolution is tried only when the models root is known; without a root the row can be neither
  // present nor downloadable.
  std::optional<ResolvedModel> resolved;
  if (root) resolved = resolved_model_in(*root, entry.id);
  SpeechModelStatusEntry row;
  row.id = entry.id;
  row.name = speech_model_display_name(entry.id);
  row.model_type = entry.model_type;
  row.format = entry.format;
  const bool downloadable = pins_known(entry);
  row.state = row_state(resolved.has_value(), downloadable, record);
  // bytes_present prefers the installed total, then the record's downloaded count when one is
  // given, then a scan of the folder; with none of these it stays null.
  if (resolved) {
    row.bytes_present = resolved->total_size;
  } else if (record && record->bytes_downloaded) {
    row.bytes_present = record->bytes_downloaded;
  } else if (root) {
    row.bytes_present = bytes_on_disk(*root / entry.id, entry);
  }
  row.total_size = entry.total_size;
  if (root) row.model_path = path_text(*root / entry.id);
  row.languages = entry.languages;
  row.primary = primary;
  // An active speech download of any model disables every row's download, and a retry additionally
  // needs this model's last record to have ended in an error or a cancel.
  row.can_download = root.has_value() && !resolved && !any_download_active && downloadable;
  const bool finished_badly = record && (record->phase == kPhaseError || record->phase == kPhaseCancelled);
  row.can_retry = row.can_download && finished_badly;
  // Error details show only while the model is not installed, so an old failure record is hidden
  // once an install resolves.
  if (!resolved && finished_badly) {
    row.error_kind = record->error_kind;
    row.error_file_role = record->error_file_role;
    row.error_detail = record->error_detail;
  }
  return row;
}

// Rows are built for every catalogue entry before the empty check, and the entry at index 0 is the
// primary.
Result<ModelStatus> model_status_in(const std::optional<fs::path>& root, SpeechDownloadRegistry& registry) {
  auto manifest = compiled_manifest();
  if (!manifest) return fail(manifest.error().display());
  const auto records = registry.snapshots();
  bool any_active = false;
  // One record in an active phase is enough to mark every row as not downloadable.
  for (const auto& [id, record] : records) any_active = any_active || is_active_phase(record.phase);

  ModelStatus status;
  status.models_root = root_text(root);
  for (std::size_t i = 0; i < manifest->models.size(); ++i) {
    const ModelEntry& entry = manifest->models[i];
    auto found = records.find(entry.id);
    std::optional<SpeechDownloadState> record;
    if (found != records.end()) record = found->second;
    status.models.push_back(speech_model_status_entry(entry, root, record, any_active, i == 0));
  }
  if (manifest->models.empty()) return fail("manifest contains no models");
  const ModelEntry& primary = manifest->models.front();
  auto row = std::find_if(status.models.begin(), status.models.end(),
                          [&](const SpeechModelStatusEntry& r) { return r.id == primary.id; });
  if (row == status.models.end()) return fail("manifest primary model missing from status");
  // The summary collapses every row state other than present to absent; a primary row that is
  // downloading or failed reports absent here, with the detail kept in the models list.
  status.state = row->state == "present" ? "present" : "absent";
  status.id = primary.id;
  status.bytes_present = row->bytes_present;
  status.total_size = primary.total_size;
  status.model_path = row->model_path;
  return status;
}

Result<ModelStatus> model_status() { return model_status_in(models_root(), process_download_state().speech); }

std::map<std::string, SpeechDownloadState> speech_download_snapshots() {
  return process_download_state().speech.snapshots();
}

// Counts only the onnx-role file, clamped to its catalogue size, so a file that grew past that
// size never reports more than the total. A final file whose size cannot be read falls back to the
// partial file; with neither, zero.
std::uint64_t smart_turn_bytes_present(const fs::path& dir, const std::vector<FileEntry>& files) {
  auto onnx = std::find_if(files.begin(), files.end(), [](const FileEntry& f) { return f.role == kSmartTurnRole; });
  if (onnx == files.end()) return 0;
  std::error_code ec;
  const fs::path final_path = dir / onnx->path;
  if (fs::is_regular_file(final_path, ec)) {
    auto length = fs::file_size(final_path, ec);
    if (!ec) return std::min(onnx->size, length);
  }
  auto partial = fs::file_size(dir / (onnx->path + ".part"), ec);
  return ec ? 0 : std::min(onnx->size, partial);
}

SmartTurnModelStatus smart_turn_model_status_from_manifest(const std::vector<AssetEntry>& assets,
                                                           const std::optional<fs::path>& root, bool downloading,
                                                           const std::optional<SmartTurnFailure>& failure,
                                                           const SmartTurnResolver& resolve) {
  SmartTurnModelStatus status;
  status.models_root = root_text(root);
  // Checks run in order: no Smart Turn asset in the catalogue, no models root, a valid install,
  // then the download state; the first that applies decides the state.
  auto asset = std::find_if(assets.begin(), assets.end(), [](const AssetEntry& a) { return a.kind == kSmartTurnKind; });
  if (asset == assets.end()) {
    status.model_id = kSmartTurnId;
    status.state = "missing";
    status.error_detail = "smart turn asset missing from catalog";
    return status;
  }
  status.model_id = asset->id;
  status.total_size = asset->total_size;
  if (!root) {
    status.state = "unavailable";
    status.error_detail = "models root not initialized";
    return status;
  }
  const fs::path dir = smart_turn_dir(*root);
  status.model_path = path_text(dir);
  // A valid install reports its own id and size in place of the catalogue's.
  if (auto resolved = resolve(*root)) {
    status.model_id = resolved->id;
    status.state = "installed";
    status.bytes_present = resolved->size;
    status.total_size = resolved->size;
    status.onnx_path = path_text(resolved->onnx_path);
    return status;
  }
  status.bytes_present = smart_turn_bytes_present(dir, asset->files);
  // A running download outranks a recorded failure; only the failed and available states offer an
  // action.
  if (downloading) {
    status.state = "downloading";
  } else if (failure) {
    status.state = "failed";
    status.can_retry = true;
    status.error_kind = failure->kind;
    status.error_detail = failure->detail;
  } else {
    status.state = "available";
    status.can_download = true;
  }
  return status;
}

Result<SmartTurnModelStatus> smart_turn_model_status_in(const std::optional<fs::path>& root, DownloadState& state) {
  auto manifest = compiled_manifest();
  if (!manifest) return fail(manifest.error().display());
  const bool downloading = state.smart_turn_downloading.load();
  return smart_turn_model_status_from_manifest(manifest->assets, root, downloading, state.smart_turn_error());
}

Result<SmartTurnModelStatus> smart_turn_model_status() {
  return smart_turn_model_status_in(models_root(), process_download_state());
}

Result<SmartTurnModelStatus> remove_smart_turn_model_in(const std::optional<fs::path>& root, DownloadState& state) {
  // Refuses while a Smart Turn download runs, so removal never deletes the folder that download is
  // filling.
  if (state.smart_turn_downloading.load()) return fail("smart turn download is in progress");
  auto manifest = compiled_manifest();
  if (!manifest) return fail(manifest.error().display());
  if (auto removed = store::remove_smart_turn_model_in(root); !removed) {
    return fail("remove smart turn model", removed.error().message);
  }
  // The stored failure is cleared after a successful removal, so this and later statuses read
  // available rather than failed.
  state.set_smart_turn_error(std::nullopt);
  return smart_turn_model_status_from_manifest(manifest->assets, root, false, std::nullopt);
}

Result<SmartTurnModelStatus> remove_smart_turn_model() {
  return remove_smart_turn_model_in(models_root(), process_download_state());
}

}  // namespace kestro::model_download
