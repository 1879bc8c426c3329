#pragma once
// The download state of this process: the speech download records (one download at a time, the latest
// record of each model kept for the status replies), the cancel flags, and the Smart Turn flag with its
// last failure. Inner code takes a `DownloadState` as a parameter; `process_download_state()` is the
// process's own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/poison_lock.hpp"
#include "model_download/errors.hpp"

namespace kestro::model_download {

enum SpeechPhase : std::uint8_t {
  kPhaseConnecting = 0,
  kPhaseDownloading = 1,
  kPhaseVerifying = 2,
  kPhaseDone = 3,
  kPhaseError = 4,
  kPhaseCancelled = 5,
  kPhaseWaiting = 6,  // for another process's download of the same model folder
};

// "connecting", "downloading", "verifying", "done", "error", "cancelled", "waiting".
std::string_view phase_name(std::uint8_t phase);
inline bool is_active_phase(std::uint8_t phase) { return phase <= kPhaseVerifying || phase == kPhaseWaiting; }

inline constexpr const char* kDownloadStatePoisoned = "download state lock poisoned";

struct SpeechDownloadState {
  std::uint64_t token = 0;
  std::string model_id;
  std::uint8_t phase = kPhaseConnecting;
  std::optional<std::string> message;
  std::optional<std::uint64_t> bytes_downloaded;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> current_file_role;
  std::optional<std::uint64_t> current_file_index;
  std::optional<std::uint64_t> file_count;
  std::optional<std::string> error_kind;
  std::optional<std::string> error_file_role;
  std::optional<std::string> error_detail;
  bool operator==(const SpeechDownloadState&) const = default;
};

struct ProgressPayload {
  std::string model_id;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  std::string current_file_role;
  std::uint64_t current_file_index = 0;
  std::uint64_t file_count = 0;
};

class SpeechDownloadRegistry {
 public:
  // The new download's token, or a copy of the active record that stands in the way.
  std::expected<std::uint64_t, SpeechDownloadState> begin(const std::string& model_id);
  // Each applies only to the model's record of `token` while it is active; true when applied.
  bool record_state(std::uint64_t token, std::string_view model_id, std::uint8_t phase,
                    const std::optional<std::string>& message);
  bool record_progress(std::uint64_t token, const ProgressPayload& progress);
  bool record_error(std::uint64_t token, std::string_view model_id, const DownloadError& error);
  // Every record; none when the lock is unusable.
  std::map<std::string, SpeechDownloadState> snapshots();

  void poison_for_test() { records_.poison_for_test(); }

 private:
  template <class Update>
  bool update(std::uint64_t token, std::string_view model_id, Update&& apply);

  std::atomic<std::uint64_t> next_token_{1};
  PoisonLock<std::map<std::string, SpeechDownloadState, std::less<>>> records_;
};

struct SmartTurnFailure {
  std::string kind;
  std::optional<std::string> file_role;
  std::string detail;
  bool operator==(const SmartTurnFailure&) const = default;
};

SmartTurnFailure smart_turn_failure(const DownloadError& error);

struct DownloadState {
  SpeechDownloadRegistry speech;
  std::atomic<bool> cancel{false};
  std::atomic<bool> smart_turn_cancel{false};
  std::atomic<bool> smart_turn_downloading{false};
  PoisonLock<std::optional<SmartTurnFailure>> smart_turn_last_error;

  // Replaces the stored failure (nothing clears it); an unusable lock keeps what is stored.
  void set_smart_turn_error(std::optional<SmartTurnFailure> failure);
  // A copy of the stored failure; an unusable lock reads as none.
  std::optional<SmartTurnFailure> smart_turn_error();
};

DownloadState& process_download_state();

}  // namespace kestro::model_download
