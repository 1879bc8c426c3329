/*
 * Keeps this process's speech download records behind a poisonable lock and hands out tokens, so
 * that only the run that began a record can change it. `begin` draws a token and refuses while any
 * record is in an active phase. Every `record_*` writer goes through `update`, which checks the
 * token and the active phase before applying a change. `snapshots` copies all records out. A
 * finished record stays in the map, so readers see the last outcome for each model, and a later
 * `begin` for that model overwrites it.
 */
#include "model_download/registry.hpp"

namespace kestro::model_download {

std::string_view phase_name(std::uint8_t phase) {
  switch (phase) {
    case kPhaseConnecting: return "connecting";
    case kPhaseDownloading: return "downloading";
    case kPhaseVerifying: return "verifying";
    case kPhaseDone: return "done";
    case kPhaseError: return "error";
    case kPhaseCancelled: return "cancelled";
    case kPhaseWaiting: return "waiting";
    // Any value outside the enum reads as "error"; for example phase 7 gives "error".
    default: return "error";
  }
}

std::expected<std::uint64_t, SpeechDownloadState> SpeechDownloadRegistry::begin(const std::string& model_id) {
  // The token is drawn before the lock, so a refused or poisoned `begin` still uses up a number.
  // Counting starts at 1, so a default record's token 0 is never handed out.
  const std::uint64_t token = next_token_.fetch_add(1);
  auto records = records_.lock();
  // On a poisoned lock the caller gets an error-phase record with kind "io" that carries the drawn
  // token. It comes back through the same channel as a blocking download.
  if (!records) {
    SpeechDownloadState refusal;
    refusal.token = token;
    refusal.model_id = model_id;
    refusal.phase = kPhaseError;
    refusal.message = kDownloadStatePoisoned;
    refusal.error_kind = "io";
    refusal.error_detail = kDownloadStatePoisoned;
    return std::unexpected(std::move(refusal));
  }
  // An active record of any model blocks the new one, not only a record of the same model, so at
  // most one speech download runs at a time.
  for (const auto& [id, record] : **records) {
    if (is_active_phase(record.phase)) return std::unexpected(record);
  }
  SpeechDownloadState fresh;
  fresh.token = token;
  fresh.model_id = model_id;
  (**records)[model_id] = std::move(fresh);
  return token;
}

template <class Update>
bool SpeechDownloadRegistry::update(std::uint64_t token, std::string_view model_id, Update&& apply) {
  auto records = records_.lock();
  if (!records) return false;
  auto found = (*records)->find(model_id);
  if (found == (*records)->end()) return false;
  SpeechDownloadState& record = found->second;
  // A stale token or a finished record is left alone. Once `begin` has replaced a model's record,
  // the old run's token no longer matches. A record that reached done, error or cancelled cannot
  // be moved back by a late call.
  if (record.token != token || !is_active_phase(record.phase)) return false;
  apply(record);
  return true;
}

bool SpeechDownloadRegistry::record_state(std::uint64_t token, std::string_view model_id, std::uint8_t phase,
                                          const std::optional<std::string>& message) {
  return update(token, model_id, [&](SpeechDownloadState& record) {
    record.phase = phase;
    record.message = message;
    // Only a move back into an active phase clears the earlier error fields; a terminal phase set
    // here keeps whatever error fields are stored.
    if (is_active_phase(phase)) {
      record.error_kind.reset();
      record.error_file_role.reset();
      record.error_detail.reset();
    }
  });
}

// Progress leaves the phase as it is, so it only lands while the record is still active.
bool SpeechDownloadRegistry::record_progress(std::uint64_t token, const ProgressPayload& progress) {
  return update(token, progress.model_id, [&](SpeechDownloadState& record) {
    record.bytes_downloaded = progress.bytes_downloaded;
    record.total_bytes = progress.total_bytes;
    record.current_file_role = progress.current_file_role;
    record.current_file_index = progress.current_file_index;
    record.file_count = progress.file_count;
  });
}

bool SpeechDownloadRegistry::record_error(std::uint64_t token, std::string_view model_id, const DownloadError& error) {
  return update(token, model_id, [&](SpeechDownloadState& record) {
    // Both outcomes are inactive phases, so after this write `update` refuses any further change
    // under this token.
    record.phase = error.kind == DownloadErrorKind::Cancelled ? kPhaseCancelled : kPhaseError;
    record.message = error.detail();
    record.error_detail = error.detail();
    record.error_kind = std::string(error.kind_text());
    record.error_file_role = error.file_role();
  });
}

// The records are copied while the lock is held, so callers read them afterwards without holding
// it.
std::map<std::string, SpeechDownloadState> SpeechDownloadRegistry::snapshots() {
  auto records = records_.lock();
  if (!records) return {};
  return std::map<std::string, SpeechDownloadState>((*records)->begin(), (*records)->end());
}

SmartTurnFailure smart_turn_failure(const DownloadError& error) {
  return SmartTurnFailure{std::string(error.kind_text()), error.file_role(), error.detail()};
}

void DownloadState::set_smart_turn_error(std::optional<SmartTurnFailure> failure) {
  auto stored = smart_turn_last_error.lock();
  // With a poisoned lock the new value is dropped without a report.
  if (stored) **stored = std::move(failure);
}

std::optional<SmartTurnFailure> DownloadState::smart_turn_error() {
  auto stored = smart_turn_last_error.lock();
  if (!stored) return std::nullopt;
  return **stored;
}

DownloadState& process_download_state() {
  // A function-local static is built once, on first call, and C++ makes that first construction
  // thread-safe.
  static DownloadState state;
  return state;
}

}  // namespace kestro::model_download
