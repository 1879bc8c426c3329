#pragma once
// The settings in force, the settings file, and its crash-safe replacement.
//
// Loading never fails and never writes: a missing file gives the defaults; a file that cannot be read
// (also a FIFO, a device, or one over 4 MiB) or is not a valid record is set aside as
// "settings.json.corrupt", one written for a newer record version as "settings.json.bak". The file is
// written again only when the first change is saved.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/poison_lock.hpp"
#include "app/result.hpp"
#include "settings/settings.hpp"

namespace kestro::settings {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kPoisonedMessage = "settings mutex poisoned";

// The largest settings file a change may save. Every reader takes a record of this size: the file reader
// (up to 4 MiB), and the owner channel, whose answers carry the record in the compact form (never longer
// than the file form) inside their 1 MiB limit. A change whose file form would be longer is refused
// before anything is written.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{512} << 10;

// Fails with the refusal of a change when `file_form` (the record's file form) is over the bound:
// "settings would exceed the 512 KiB limit (<n> bytes)".
Status check_settings_size(std::string_view file_form);

// Whether a file that holds this record version is set aside at load as one written by a newer version.
bool set_aside_at_load(std::uint32_t schema_version);

// The settings file of the desktop application: in KESTRO_CONFIG_DIR when that is present (any value),
// else in the shell's per-user configuration directory; the directory is created with its parents,
// private to the user (0700).
Result<std::filesystem::path> settings_path(const app::AppHandle& app);

// Renames `path` to its own name with `suffix` appended, replacing a file of that name. Failures are
// ignored.
void move_aside(const std::filesystem::path& path, std::string_view suffix);

// Replaces the file at `path` with exactly `bytes`: a temporary file in the same directory is written,
// flushed to disk and renamed over it, then the directory is flushed. On failure the file is untouched,
// no temporary file remains, and the error is the system's text.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes);

// The name of the temporary file `atomic_write` uses for `path`: ".settings.json.tmp.<pid>".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

class SettingsState {
 public:
  // The settings lock, held for a whole transaction. What was written through it is the record in force
  // for `snapshot` once it is let go, unless its holder failed half-way.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    Settings& operator*() { return *held_; }
    Settings* operator->() { return &*held_; }

   private:
    friend class SettingsState;
    Guard(SettingsState& owner, PoisonLock<Settings>::Guard held);
    PoisonLock<Settings>::Guard held_;
    SettingsState* owner_;
    int exceptions_at_entry_;
  };

  // Also removes the temporary files of saves whose process no longer runs.
  static SettingsState load(const std::filesystem::path& path);
  SettingsState(std::filesystem::path path, Settings current);
  SettingsState(SettingsState&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }

  // A copy of the record in force. It never waits for a transaction under way (whose file write may take
  // seconds on a busy disk): until that one is stored, the record it replaces is in force. Stops the
  // program when the lock is poisoned.
  Settings snapshot();

  // Stores a corrected `dictation.activeModelId`: nothing when it is already stored, else the new record
  // after the file was written. The caller announces the change.
  Result<std::optional<Settings>> repair_active_model_id(const std::string& model_id);

  // The settings change transaction without any side effect, for a headless host that runs a settings
  // command itself because no desktop application runs (defined with the transaction).
  Result<Settings> apply_headless_patch(const Json& patch);

  // Holds the settings lock for a whole transaction (stops the program when poisoned).
  Guard lock();

 private:
  void publish(const Settings& record);

  std::filesystem::path path_;
  PoisonLock<Settings> current_;
  std::mutex published_mutex_;  // held only to copy the record in force
  Settings published_;
};

// The file form of `record` ("encode settings: " on failure), refused when it is over the size bound.
Result<std::string> settings_file_bytes(const Settings& record);

// Writes `record` in the file form to `path` ("encode settings: " / "write settings: " on failure),
// making its folder again (0700) when it is gone; a record over the size bound is refused and nothing is
// written.
Status save_settings_file(const std::filesystem::path& path, const Settings& record);

}  // namespace kestro::settings
