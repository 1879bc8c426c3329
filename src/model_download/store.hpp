#pragma once
// The model store: one directory per model under the models root, each with its install record
// ".manifest.json". A model counts as installed only through a valid record whose files are all present;
// the Smart Turn model is also checked by content against its compiled pin on every resolution.
//
// The root is process-wide and set at most once (the first value stays). Inner functions take the root
// as a parameter; the wrappers without `_in` read the process-wide one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "model_download/errors.hpp"
#include "model_download/manifest.hpp"

namespace kestro::model_download {

inline constexpr const char* kSentinelFileName = ".manifest.json";
inline constexpr const char* kSentinelTempFileName = ".manifest.json.tmp";
inline constexpr const char* kModelsRootNotInitialized =
    "models root not initialized (the desktop shell's setup did not set the models folder)";
inline constexpr const char* kInvalidModelId = "invalid model id";

// ---- Models root ----

// A root that is set at most once: setting it again keeps the first value.
class ModelsRoot {
 public:
  void set(std::filesystem::path root);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> root_;
};

// The process's root.
ModelsRoot& process_models_root();

// Desktop start-up: the shell's data directory joined with "models"; leaves the root unset when the
// shell cannot name its data directory.
void init(app::AppHandle& app);
// Headless host: the given directory (its data directory joined with "models").
void init_headless_models_root(const std::filesystem::path& root);
std::optional<std::filesystem::path> models_root();

// `<root>/smart-turn/smart-turn-v3.2-cpu`.
std::filesystem::path smart_turn_dir(const std::filesystem::path& root);

// A model id may be joined to the root only when it names one directory entry below it: not empty, not
// "." or "..", no slash, backslash or control character.
bool is_valid_model_id(std::string_view id);
// `<root>/<model id>`, or nothing for an id that `is_valid_model_id` refuses. Every operation that joins
// a model id to the root goes through it.
std::optional<std::filesystem::path> model_dir(const std::filesystem::path& root, std::string_view model_id);

// ---- Install records ----

struct SentinelFile {
  std::string role;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const SentinelFile&) const = default;
};

struct Sentinel {
  std::string id;
  std::string version;
  std::string revision;
  std::vector<SentinelFile> files;
  std::string completed_at;
  std::string format;
  std::string model_type;
  Features features;
  std::vector<std::string> languages;
  bool operator==(const Sentinel&) const = default;

  static Sentinel from_entry(const ModelEntry& entry, std::string completed_at);
};

struct SmartTurnSentinel {
  std::string kind;
  std::string id;
  std::string version;
  std::string revision;
  SentinelFile file;
  std::string completed_at;
  bool operator==(const SmartTurnSentinel&) const = default;
};

// Fails with "smart turn asset has no onnx file".
Result<SmartTurnSentinel> smart_turn_sentinel_from_entry(const AssetEntry& entry, std::string completed_at);

// Decimal seconds since the Unix epoch; "" when the clock reads before it.
std::string now_unix_string();
std::string unix_seconds_string(std::chrono::system_clock::time_point time);

// The written form (two-space indentation, no trailing line break) and the strict readers.
Result<std::string> encode_sentinel(const Sentinel& record);
Result<std::string> encode_smart_turn_sentinel(const SmartTurnSentinel& record);
Result<Sentinel> read_sentinel(std::string_view text);
Result<SmartTurnSentinel> read_smart_turn_sentinel(std::string_view text);

// Writes `<dir>/.manifest.json.tmp` and renames it over `<dir>/.manifest.json`. `dir` must exist.
IoResult<void> write_sentinel(const std::filesystem::path& dir, const Sentinel& record);
IoResult<void> write_smart_turn_sentinel(const std::filesystem::path& dir, const SmartTurnSentinel& record);

// ---- Resolution ----

struct ResolvedModel {
  std::string id;
  std::string format;
  std::string model_type;
  Features features;
  std::vector<std::string> languages;
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::optional<std::filesystem::path> joiner;
  std::filesystem::path tokens;
  std::uint64_t total_size = 0;
  bool operator==(const ResolvedModel&) const = default;
};

struct ResolvedSmartTurnModel {
  std::string kind;
  std::string id;
  std::string version;
  std::string revision;
  std::filesystem::path onnx_path;
  std::string sha256;  // the compiled pin's
  std::uint64_t size = 0;
  bool operator==(const ResolvedSmartTurnModel&) const = default;
};

struct SmartTurnResolveError {
  enum class Variant { NotInstalled, Invalid, Unavailable };
  Variant variant = Variant::NotInstalled;
  std::string text;  // empty for NotInstalled

  // "smart turn model is not installed" / "... is invalid: <text>" / "... is unavailable: <text>".
  std::string display() const;
  bool operator==(const SmartTurnResolveError&) const = default;
};

// The installed speech model, or nothing when it is not installed (no reason is given).
std::optional<ResolvedModel> resolved_model_in(const std::filesystem::path& root, std::string_view model_id);

// The installed Smart Turn model, verified by content against the compiled pin (or `pin`).
std::expected<ResolvedSmartTurnModel, SmartTurnResolveError> resolved_smart_turn_model_in(
    const std::filesystem::path& root);
std::expected<ResolvedSmartTurnModel, SmartTurnResolveError> resolved_smart_turn_model_in_with_pin(
    const std::filesystem::path& root, const FilePin& pin);
// One of the two above: the program resolves against the compiled pin, tests against a pin of their own.
using SmartTurnResolver =
    std::function<std::expected<ResolvedSmartTurnModel, SmartTurnResolveError>(const std::filesystem::path& root)>;

// ---- Removal and the models folder ----

namespace store {
// Deletes the model's directory; an absent one is a success. Fails with `kInvalidModelId` (invalid
// input) for an id that is not a single directory name, and with `kModelsRootNotInitialized` (not
// found) without a root.
IoResult<void> remove_model_in(const std::optional<std::filesystem::path>& root, std::string_view model_id);
IoResult<void> remove_model(std::string_view model_id);
IoResult<void> remove_smart_turn_model_in(const std::optional<std::filesystem::path>& root);
IoResult<void> remove_smart_turn_model();
}  // namespace store

// Creates the models root when needed and opens it in the file manager (`open`, by default
// `platform::open_with_default_application`).
using FolderOpener = std::function<Status(const std::filesystem::path&)>;
Status show_models_folder_in(const std::optional<std::filesystem::path>& root, const FolderOpener& open);
Status show_models_folder();

}  // namespace kestro::model_download
