/*
 * Turns download activity into JSON payloads and hands them to a sink: the desktop sink sends
 * compact text through the application handle, and the headless sink appends event and payload
 * objects to a locked list that take() empties. Speech events first pass through the registry and
 * go out only when its record call for the token returns true; an accepted error also ends with a
 * cancelled or error state. Smart-turn events skip the registry and build on a shared base
 * carrying the smart-turn kind and model id.
 */
#include "model_download/events.hpp"

#include "model_download/manifest.hpp"

namespace kestro::model_download {
namespace {

// An empty optional leaves the member out rather than writing null.
void put_optional(Json& object, const char* name, const std::optional<std::string>& value) {
  if (value) object[name] = *value;
}

Json smart_turn_base() {
  Json payload = Json::object();
  payload["kind"] = kSmartTurnKind;
  payload["modelId"] = kSmartTurnId;
  return payload;
}

}  // namespace

void AppEventSink::emit_value(std::string_view event, const Json& payload) {
  auto text = to_compact_form(payload);
  // The result of emit is ignored, so a failed delivery silently loses the event.
  if (text) (void)app_.emit(event, std::move(*text));
}

void HeadlessDownloadSink::emit_value(std::string_view event, const Json& payload) {
  auto events = events_.lock();
  // When the list cannot be locked the event is dropped, keeping emit_value from failing.
  if (!events) return;
  Json entry = Json::object();
  entry["event"] = event;
  entry["payload"] = payload;
  (*events)->push_back(std::move(entry));
}

Result<std::vector<Json>> HeadlessDownloadSink::take() {
  auto events = events_.lock();
  if (!events) return fail(kHeadlessEventsPoisoned);
  std::vector<Json> out;
  // Swapping leaves the shared list empty, so each collected event is returned by exactly one
  // take().
  out.swap(**events);
  return out;
}

Json state_payload(std::string_view model_id, std::string_view phase, const std::optional<std::string>& message) {
  Json payload = Json::object();
  payload["modelId"] = model_id;
  payload["phase"] = phase;
  put_optional(payload, "message", message);
  return payload;
}

Json progress_payload(const ProgressPayload& progress) {
  Json payload = Json::object();
  payload["modelId"] = progress.model_id;
  payload["bytesDownloaded"] = progress.bytes_downloaded;
  payload["totalBytes"] = progress.total_bytes;
  payload["currentFileRole"] = progress.current_file_role;
  payload["currentFileIndex"] = progress.current_file_index;
  payload["fileCount"] = progress.file_count;
  return payload;
}

void sink_emit(DownloadEventSink& sink, std::string_view event, const Json& payload) {
  // A payload that cannot be written as compact text is dropped here, before any sink sees it, so
  // both sinks receive the same events.
  if (!to_compact_form(payload)) return;
  sink.emit_value(event, payload);
}

void raw_emit_state(DownloadEventSink& sink, std::string_view model_id, std::string_view phase,
                    const std::optional<std::string>& message) {
  sink_emit(sink, kStateEvent, state_payload(model_id, phase, message));
}

void emit_state_for_token(DownloadEventSink& sink, SpeechDownloadRegistry& registry, std::uint64_t token,
                          std::string_view model_id, std::uint8_t phase, const std::optional<std::string>& message) {
  // The numeric phase is recorded first and turned into its name only for the event.
  if (registry.record_state(token, model_id, phase, message)) raw_emit_state(sink, model_id, phase_name(phase), message);
}

void emit_progress_for_token(DownloadEventSink& sink, SpeechDownloadRegistry& registry, std::uint64_t token,
                             const ProgressPayload& progress) {
  if (registry.record_progress(token, progress)) sink_emit(sink, kProgressEvent, progress_payload(progress));
}

void emit_error_for_token(DownloadEventSink& sink, SpeechDownloadRegistry& registry, std::uint64_t token,
                          std::string_view model_id, const DownloadError& error) {
  // When the registry refuses the error, neither the error event nor the closing state goes out.
  if (!registry.record_error(token, model_id, error)) return;
  Json payload = Json::object();
  payload["modelId"] = model_id;
  payload["kind"] = error.kind_text();
  put_optional(payload, "fileRole", error.file_role());
  payload["detail"] = error.detail();
  sink_emit(sink, kErrorEvent, payload);
  // The state message is the error's detail, e.g. a Size error for role "x" gives "size mismatch
  // for x" with the error phase.
  const bool cancelled = error.kind == DownloadErrorKind::Cancelled;
  raw_emit_state(sink, model_id, phase_name(cancelled ? kPhaseCancelled : kPhaseError), error.detail());
}

void emit_speech_snapshot(DownloadEventSink& sink, const SpeechDownloadState& record) {
  raw_emit_state(sink, record.model_id, phase_name(record.phase), record.message);
  // Progress is re-sent only when all five progress fields are present; otherwise the record
  // yields just its state.
  if (record.bytes_downloaded && record.total_bytes && record.current_file_role && record.current_file_index &&
      record.file_count) {
    sink_emit(sink, kProgressEvent,
              progress_payload(ProgressPayload{record.model_id, *record.bytes_downloaded, *record.total_bytes,
                                               *record.current_file_role, *record.current_file_index,
                                               *record.file_count}));
  }
}

void emit_smart_turn_state(DownloadEventSink& sink, std::string_view phase, const std::optional<std::string>& message) {
  Json payload = smart_turn_base();
  payload["phase"] = phase;
  put_optional(payload, "message", message);
  sink_emit(sink, kSmartTurnStateEvent, payload);
}

void emit_smart_turn_progress(DownloadEventSink& sink, std::uint64_t bytes, std::uint64_t total) {
  Json payload = smart_turn_base();
  payload["bytesDownloaded"] = bytes;
  payload["totalBytes"] = total;
  payload["currentFileRole"] = kSmartTurnRole;
  // A smart-turn download is a single file, so the index is always 0 and the count 1.
  payload["currentFileIndex"] = 0;
  payload["fileCount"] = 1;
  sink_emit(sink, kSmartTurnProgressEvent, payload);
}

void emit_smart_turn_error(DownloadEventSink& sink, const DownloadError& error) {
  // The failure's kind goes under errorKind because the base payload already uses kind for the
  // smart-turn kind.
  SmartTurnFailure failure = smart_turn_failure(error);
  Json payload = smart_turn_base();
  payload["errorKind"] = failure.kind;
  put_optional(payload, "fileRole", failure.file_role);
  payload["detail"] = failure.detail;
  sink_emit(sink, kSmartTurnErrorEvent, payload);
}

}  // namespace kestro::model_download
