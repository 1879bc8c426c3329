#pragma once
// What the pages and the headless host are told about the models: one row per speech model of the
// compiled catalogue with a summary of the primary model, the Smart Turn model's status, and the removal
// of the Smart Turn model. Every answer is computed afresh from the compiled catalogue, the store and
// this process's download state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "model_download/manifest.hpp"
#include "model_download/registry.hpp"
#include "model_download/store.hpp"

namespace kestro::model_download {

struct SpeechModelStatusEntry {
  std::string id;
  std::string name;
  std::string model_type;
  std::string format;
  std::string state;
  std::optional<std::uint64_t> bytes_present;
  std::uint64_t total_size = 0;
  std::optional<std::string> model_path;
  std::vector<std::string> languages;
  bool primary = false;
  bool can_download = false;
  bool can_retry = false;
  std::optional<std::string> error_kind;
  std::optional<std::string> error_file_role;
  std::optional<std::string> error_detail;
  bool operator==(const SpeechModelStatusEntry&) const = default;
};

struct ModelStatus {
  std::string state;
  std::string id;
  std::optional<std::uint64_t> bytes_present;
  std::uint64_t total_size = 0;
  std::optional<std::string> models_root;
  std::optional<std::string> model_path;
  std::vector<SpeechModelStatusEntry> models;
};

struct SmartTurnModelStatus {
  std::string kind = kSmartTurnKind;
  std::string model_id;
  std::string state;
  std::optional<std::uint64_t> bytes_present;
  std::optional<std::uint64_t> total_size;
  std::optional<std::string> models_root;
  std::optional<std::string> model_path;
  std::optional<std::string> onnx_path;
  bool can_download = false;
  bool can_retry = false;
  std::optional<std::string> error_kind;
  std::optional<std::string> error_detail;
  bool operator==(const SmartTurnModelStatus&) const = default;
};

// Declared member order, for the pages; `to_sorted` of it gives the value form for the headless host.
OrderedJson to_ordered_json(const SpeechModelStatusEntry& entry);
OrderedJson to_ordered_json(const ModelStatus& status);
OrderedJson to_ordered_json(const SmartTurnModelStatus& status);

// A path as text, with byte sequences that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether every file of a catalogue entry carries a known digest. The compiled catalogue writes 64 zeros
// for a digest it does not know; no file can match it, so such a model is never offered for download.
bool pins_known(const ModelEntry& entry);

// "Parakeet TDT 0.6b v3", ..., or "Speech model".
std::string speech_model_display_name(std::string_view id);

SpeechModelStatusEntry speech_model_status_entry(const ModelEntry& entry, const std::optional<std::filesystem::path>& root,
                                                 const std::optional<SpeechDownloadState>& record,
                                                 bool any_download_active, bool primary);
Result<ModelStatus> model_status_in(const std::optional<std::filesystem::path>& root, SpeechDownloadRegistry& registry);
Result<ModelStatus> model_status();
std::map<std::string, SpeechDownloadState> speech_download_snapshots();

std::uint64_t smart_turn_bytes_present(const std::filesystem::path& dir, const std::vector<FileEntry>& files);
SmartTurnModelStatus smart_turn_model_status_from_manifest(
    const std::vector<AssetEntry>& assets, const std::optional<std::filesystem::path>& root, bool downloading,
    const std::optional<SmartTurnFailure>& failure, const SmartTurnResolver& resolve = resolved_smart_turn_model_in);
Result<SmartTurnModelStatus> smart_turn_model_status_in(const std::optional<std::filesystem::path>& root,
                                                        DownloadState& state);
Result<SmartTurnModelStatus> smart_turn_model_status();

// Deletes the installed Smart Turn model unless a Smart Turn download runs, and answers the new status.
Result<SmartTurnModelStatus> remove_smart_turn_model_in(const std::optional<std::filesystem::path>& root,
                                                        DownloadState& state);
Result<SmartTurnModelStatus> remove_smart_turn_model();

}  // namespace kestro::model_download
