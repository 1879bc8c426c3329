#pragma once
// The model catalogue: its records and strict reader, the catalogue compiled into the program, the pins
// of every downloadable file, and the checks a catalogue entry must pass before it is downloaded.
//
// The reader skips members it does not know at every level, and refuses a missing required member, a
// known member given twice, and a value of the wrong type or range; one failure rejects the document.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "model_download/errors.hpp"

namespace kestro::model_download {

struct Features {
  std::int32_t sample_rate = 0;
  std::int32_t feat_dim = 0;
  std::string normalize_type;
  bool operator==(const Features&) const = default;
};

struct Source {
  std::string provider;
  std::string repo;
  std::string revision;
  bool operator==(const Source&) const = default;
};

struct FileEntry {
  std::string role;
  std::string path;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const FileEntry&) const = default;
};

struct ModelEntry {
  std::string id;
  std::string version;
  std::string format;
  std::string model_type;
  Features features;
  std::vector<std::string> languages;
  std::uint64_t total_size = 0;
  Source source;
  std::vector<FileEntry> files;
  bool operator==(const ModelEntry&) const = default;
};

struct AssetEntry {
  std::string kind;
  std::string id;
  std::string version;
  std::string format;
  std::vector<std::string> languages;
  std::string license;
  std::uint64_t total_size = 0;
  Source source;
  std::vector<FileEntry> files;
  bool operator==(const AssetEntry&) const = default;
};

struct Manifest {
  std::optional<std::uint32_t> schema_version;
  std::vector<ModelEntry> models;
  std::vector<AssetEntry> assets;
};

// One catalogue document; fails with "manifest parse error: " and the reader's message.
Result<Manifest> verify_manifest(std::string_view bytes);

// The first model entry with this id, or null.
const ModelEntry* find_model(const Manifest& manifest, std::string_view id);
// The first asset whose kind is exactly "smartTurn", or null.
const AssetEntry* smart_turn_entry(const Manifest& manifest);

// The `Features` record in its written form ("sampleRate", "featDim", "normalizeType"), and its reader.
OrderedJson features_to_json(const Features& features);
Result<Features> features_from_json(const Json& value);

// ---- The compiled catalogue and pins ----

inline constexpr const char* kSmartTurnKind = "smartTurn";
inline constexpr const char* kSmartTurnId = "smart-turn-v3.2-cpu";
inline constexpr const char* kSmartTurnFormat = "onnx";
inline constexpr const char* kSmartTurnRepo = "pipecat-ai/smart-turn-v3";
inline constexpr const char* kSmartTurnRevision = "f766f81d3cfdf7737ac64aad813d91bbfd56bf93";
inline constexpr const char* kSmartTurnRole = "onnx";
inline constexpr const char* kSmartTurnFileName = "smart-turn-v3.2-cpu.onnx";

// The speech models that can ever be chosen, in the order of preference.
inline constexpr std::string_view kSpeechModelOrder[] = {
    "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"};

// The catalogue text compiled into the program (JSON).
const std::string& compiled_manifest_text();
// `verify_manifest` of the compiled text, its failure as a `Manifest` error.
DownloadResult<Manifest> compiled_manifest();

struct FilePin {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
  bool operator==(const FilePin&) const = default;
};

// The pin of (model or asset id, file role), compared exactly; none when there is no such row.
std::optional<FilePin> pinned_file(std::string_view id, std::string_view role);

// A relative path of plain names only: not empty, no root, no "." or ".." component, no control bytes.
bool is_plain_relative_path(std::string_view path);

// Every listed file must have a pin equal to its size and digest and a plain relative path.
DownloadResult<void> validate_speech_entry(const ModelEntry& entry);
// The asset's identity must be the compiled one and its "onnx" file must match the pin and name.
DownloadResult<std::reference_wrapper<const FileEntry>> validate_smart_turn_entry(const AssetEntry& entry);
// The same checks against other pins than the compiled ones (a catalogue of test files has its own).
using PinLookup = std::function<std::optional<FilePin>(std::string_view id, std::string_view role)>;
DownloadResult<void> validate_speech_entry(const ModelEntry& entry, const PinLookup& pins);
DownloadResult<std::reference_wrapper<const FileEntry>> validate_smart_turn_entry(const AssetEntry& entry,
                                                                                  const PinLookup& pins);

// The ids of `kSpeechModelOrder` whose first catalogue entry lists `language` exactly, in that order.
std::vector<std::string> speech_candidates(const Manifest& manifest, std::string_view language);

}  // namespace kestro::model_download
