/*
 * Holds the engine's shared state: an atomic phase byte with helpers to read, store and swap it, a
 * queue that delivers UI reports one at a time and in order, the EngineError variants with their
 * user texts and kind codes, and the status query. Reports go through report_in_order, which sends
 * them through the engine's PhaseSteps when the app holds an EngineState and calls them at once
 * otherwise. PhaseGuard returns the phase to Idle when dropped unless it is disarmed, and
 * DictationRequests batches requests so that only the caller that finds no one acting drains them.
 */
#include "engine/state.hpp"

#include <cstdio>

#include "app/shell_port.hpp"
#include "model_download/store.hpp"
#include "settings/state.hpp"

namespace kestro::engine {

// A byte above ReservedForUpdate's value reads as Idle rather than being cast to an enum value
// that has no name.
EnginePhase phase_from_byte(std::uint8_t value) {
  return value <= static_cast<std::uint8_t>(EnginePhase::ReservedForUpdate) ? static_cast<EnginePhase>(value)
                                                                            : EnginePhase::Idle;
}

EnginePhase load_phase(const PhaseCell& phase) { return phase_from_byte(phase.load()); }

void store_phase(PhaseCell& phase, EnginePhase value) { phase.store(static_cast<std::uint8_t>(value)); }

// Swaps only while the cell still holds from; otherwise it returns false and leaves the cell
// unchanged.
bool compare_and_swap_phase(PhaseCell& phase, EnginePhase from, EnginePhase to) {
  auto expected = static_cast<std::uint8_t>(from);
  return phase.compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
}

// Any byte outside the range from Starting to ReservedForUpdate counts as not recording.
bool phase_is_active(std::uint8_t value) {
  return value >= static_cast<std::uint8_t>(EnginePhase::Starting) &&
         value <= static_cast<std::uint8_t>(EnginePhase::ReservedForUpdate);
}

// Idle has no text, an update has its own, and every other phase is treated as a dictation that
// the restart ends.
std::optional<std::string> cut_short_by_restart(EnginePhase phase) {
  switch (phase) {
    case EnginePhase::Idle:
      return std::nullopt;
    case EnginePhase::ReservedForUpdate:
      return "updater: the restart cuts short the installation of an update under way";
    default:
      return "engine: the restart ends the dictation under way; what was said and not yet typed is lost";
  }
}

void PhaseSteps::queue(Report report) {
  std::lock_guard lock(queue_mutex_);
  queued_.push_back(std::move(report));
}

// Only one thread delivers at a time: a thread that finds delivering_ set returns at once and
// leaves its queued report to the thread already looping. Each report runs outside the mutex, so a
// report may itself queue or report without deadlock, and the loop stops only after finding the
// queue empty under the lock, so no report queued before that check is left behind.
void PhaseSteps::deliver() {
  {
    std::lock_guard lock(queue_mutex_);
    if (delivering_) return;
    delivering_ = true;
  }
  for (;;) {
    Report next;
    {
      std::lock_guard lock(queue_mutex_);
      if (queued_.empty()) {
        delivering_ = false;
        return;
      }
      // Moved out under the lock and run after the lock is released.
      next = std::move(queued_.front());
      queued_.pop_front();
    }
    try {
      next();
    } catch (...) {
      // The next thread that reports delivers the rest.
      std::lock_guard lock(queue_mutex_);
      delivering_ = false;
      // The exception reaches whichever caller was delivering, even when the failing report was
      // queued by another thread.
      throw;
    }
  }
}

// Queue first, then deliver: if another thread is delivering, this report still runs, after those
// queued before it.
void PhaseSteps::report(Report report) {
  queue(std::move(report));
  deliver();
}

PhaseGuard::PhaseGuard(SharedPhase phase) : phase_(std::move(phase)) {}

// The moved-from guard is disarmed, so only the new owner resets the phase.
PhaseGuard::PhaseGuard(PhaseGuard&& other) noexcept
    : phase_(std::move(other.phase_)), disarmed_(std::exchange(other.disarmed_, true)) {}

PhaseGuard::~PhaseGuard() {
  // A plain store, not a swap: Idle overwrites whatever phase the cell holds at that moment.
  if (phase_ && !disarmed_) store_phase(*phase_, EnginePhase::Idle);
}

// ---------------------------------------------------------------------------------------------------

std::string_view model_display_name(std::string_view model_id) {
  // Any id not listed here shows as the generic Speech model.
  if (model_id == "parakeet-tdt-0.6b-v3-int8") return "Parakeet TDT 0.6b v3";
  if (model_id == "parakeet-tdt-1.1b-int8") return "Parakeet TDT 1.1B";
  if (model_id == "whisper-large-v3-turbo-int8") return "Whisper Large v3 Turbo";
  return "Speech model";
}

EngineError EngineError::for_model(Variant variant, std::string model_id, std::string language) {
  EngineError error(variant);
  error.model_id_ = std::move(model_id);
  error.language_ = std::move(language);
  return error;
}

EngineError EngineError::with_text(Variant variant, std::string text) {
  EngineError error(variant);
  error.text_ = std::move(text);
  return error;
}

EngineError EngineError::model_not_installed(std::string model_id, std::string language) {
  return for_model(Variant::ModelNotInstalled, std::move(model_id), std::move(language));
}
EngineError EngineError::model_unsupported_language(std::string model_id, std::string language) {
  return for_model(Variant::ModelUnsupportedLanguage, std::move(model_id), std::move(language));
}
EngineError EngineError::model_contract(std::string text) { return with_text(Variant::ModelContract, std::move(text)); }
EngineError EngineError::message(std::string text) { return with_text(Variant::Message, std::move(text)); }
EngineError EngineError::capture(std::string text) { return with_text(Variant::Capture, std::move(text)); }
EngineError EngineError::decode(std::string text) { return with_text(Variant::Decode, std::move(text)); }
EngineError EngineError::microphone_permission() { return EngineError(Variant::MicrophonePermission); }
EngineError EngineError::accessibility_permission() { return EngineError(Variant::AccessibilityPermission); }
EngineError EngineError::secure_input() { return EngineError(Variant::SecureInput); }
EngineError EngineError::no_speech() { return EngineError(Variant::NoSpeech); }
EngineError EngineError::unsupported() { return EngineError(Variant::Unsupported); }

// The model variants build sentences from the stored fields, for example a missing model gives
// "French requires Parakeet TDT 1.1B; download it in Settings", while Message, Capture and Decode
// return their text unchanged.
std::string EngineError::detail() const {
  std::string out;
  switch (variant_) {
    case Variant::ModelNotInstalled:
      out.append(language_).append(" requires ").append(model_display_name(model_id_));
      out.append("; download it in Settings");
      return out;
    case Variant::ModelUnsupportedLanguage:
      out.append(model_display_name(model_id_)).append(" does not support ").append(language_);
      out.append("; select a compatible model in Settings");
      return out;
    case Variant::ModelContract: return wrap_error("model contract mismatch", text_);
    case Variant::Message:
    case Variant::Capture:
    case Variant::Decode: return text_;
    case Variant::MicrophonePermission: return "microphone permission not granted";
    case Variant::AccessibilityPermission: return "accessibility permission not granted";
    case Variant::SecureInput: return "secure input is enabled";
    case Variant::NoSpeech: return "no speech detected";
    case Variant::Unsupported: return "engine unsupported on this platform";
  }
  // Reached only for a variant value that none of the cases names.
  return text_;
}

std::string_view EngineError::kind_code() const {
  // Several variants share a code: Message counts as a model error, and Unsupported as an
  // accessibility one.
  switch (variant_) {
    case Variant::ModelNotInstalled:
    case Variant::ModelUnsupportedLanguage:
    case Variant::ModelContract:
    case Variant::Message: return kKindModel;
    case Variant::MicrophonePermission:
    case Variant::Capture: return kKindMic;
    case Variant::AccessibilityPermission:
    case Variant::Unsupported: return kKindAx;
    case Variant::SecureInput: return kKindSecureInput;
    case Variant::NoSpeech: return kKindEmpty;
    case Variant::Decode: return kKindDecode;
  }
  // Reached only for a variant value that none of the cases names.
  return kKindModel;
}

std::ostream& operator<<(std::ostream& out, const EngineError& error) { return out << error.detail(); }

// ---------------------------------------------------------------------------------------------------

bool DictationRequests::add(Request request) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(request));
  // True only for the caller that found no one acting; that caller must keep calling take until it
  // returns an empty batch, which clears acting_.
  return !std::exchange(acting_, true);
}

std::vector<DictationRequests::Request> DictationRequests::take() {
  std::lock_guard lock(mutex_);
  // acting_ is cleared only by a take that finds nothing, so a request added while the actor is
  // busy is picked up by the actor's next take.
  if (pending_.empty()) acting_ = false;
  return std::exchange(pending_, {});
}

// The phase cell starts at byte 0; the cache, phase and report queue are shared pointers so other
// owners can hold them.
EngineState::EngineState()
    : recognizer_cache_(std::make_shared<RecognizerCache>()),
      phase_(std::make_shared<PhaseCell>(0)),
      phase_steps_(std::make_shared<PhaseSteps>()) {}

// ---------------------------------------------------------------------------------------------------

Result<std::string> encode_state_payload(const StatePayload& payload) {
  // Keys keep insertion order: phase first, then kind and message only when they are set.
  OrderedJson out = OrderedJson::object();
  out["phase"] = payload.phase;
  if (payload.kind) out["kind"] = *payload.kind;
  if (payload.message) out["message"] = *payload.message;
  return to_compact_form(out);
}

Result<std::string> encode_transcript_payload(const TranscriptPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["text"] = payload.text;
  return to_compact_form(out);
}

void report_in_order(app::AppHandle& app, PhaseSteps::Report report) {
  auto engine = app.try_state<EngineState>();
  // Without an EngineState the report runs at once on this thread, with no ordering against other
  // reports.
  if (!engine) {
    report();
    return;
  }
  engine->phase_steps()->report(std::move(report));
}

void emit_state(app::AppHandle& app, const StatePayload& payload) {
  auto text = encode_state_payload(payload);
  // An encoding failure drops the event silently, and the result of emit is ignored.
  if (!text) return;
  (void)app.emit(kEngineStateEvent, std::move(*text));
}

void emit_transcript(app::AppHandle& app, const TranscriptPayload& payload) {
  auto text = encode_transcript_payload(payload);
  if (!text) return;
  // The report captures app by reference, so the app must outlive its delivery; the encoded text
  // is moved into it.
  report_in_order(app, [&app, text = std::move(*text)] { (void)app.emit(kEngineTranscriptEvent, text); });
}

PhaseSteps::Report error_report(app::AppHandle& app, std::string_view kind, std::string_view message) {
  // Kind and message are copied into the report because it may run after the caller's views are
  // gone; it reports the error, sets the error phase, emits the state event and hides the HUD, in
  // that order.
  return [&app, kind = std::string(kind), message = std::string(message)] {
    app::on_engine_error(app, kind, message);
    app::on_engine_phase(app, kPhaseError);
    emit_state(app, StatePayload{std::string(kPhaseError), kind, message});
    app::status_hud_hide(app);
  };
}

PhaseSteps::Report start_error_report(app::AppHandle& app, const EngineError& error) {
  const std::string detail = error.detail();
  std::fprintf(stderr, "engine: dictation start failed: %s\n", detail.c_str());
  // For a capture error the user sees the fixed microphone text, while stderr still gets the real
  // detail.
  const bool capture = error.variant() == EngineError::Variant::Capture;
  return error_report(app, error.kind_code(), capture ? std::string(kMicrophoneFailureText) : detail);
}

void emit_start_error(app::AppHandle& app, const EngineError& error) {
  report_in_order(app, start_error_report(app, error));
}

void emit_error_payload(app::AppHandle& app, std::string_view kind, std::string_view message) {
  report_in_order(app, error_report(app, kind, message));
}

// ---------------------------------------------------------------------------------------------------

OrderedJson to_ordered_json(const EngineStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["modelReady"] = status.model_ready;
  out["modelId"] = status.model_id ? OrderedJson(*status.model_id) : OrderedJson(nullptr);
  out["recognizerLoaded"] = status.recognizer_loaded;
  out["recording"] = status.recording;
  return out;
}

namespace {

// If try_lock yields nothing or the cache holds no recognizer, the model counts as not loaded
// rather than making the status query wait or fail.
bool cache_holds(RecognizerCache& cache, const model_download::SpeechModelSelection& active) {
  auto guard = cache.try_lock();
  if (!guard || !**guard) return false;
  const CachedRecognizer& recognizer = ***guard;
  return recognizer.model_id() == active.model_id && recognizer.language() == active.language;
}

}  // namespace

EngineStatus engine_status_for(EngineState& state,
                               const std::optional<model_download::SpeechModelSelection>& active) {
  EngineStatus status;
  // Without an active selection the model fields keep EngineStatus's defaults; recording is read
  // from the phase either way.
  if (active) {
    status.model_id = active->model_id;
    status.model_ready = active->installed;
    // Loaded only when the model is installed and the cached recognizer matches both the model id
    // and the language.
    status.recognizer_loaded = active->installed && cache_holds(*state.recognizer_cache(), *active);
  }
  status.recording = phase_is_active(state.phase()->load());
  return status;
}

EngineStatus engine_status_in(EngineState& state, settings::SettingsState& settings,
                              const std::optional<std::filesystem::path>& models_root) {
  const settings::Settings snapshot = settings.snapshot();
  auto selection = model_download::active_speech_model_selection_in(models_root, snapshot.dictation.language,
                                                                    snapshot.dictation.active_model_id);
  // A failed choice reads like no choice: the status query itself cannot fail.
  return engine_status_for(state, selection ? *selection : std::nullopt);
}

EngineStatus engine_status(EngineState& state, settings::SettingsState& settings) {
  // The models root is read again on every status query.
  return engine_status_in(state, settings, model_download::models_root());
}

}  // namespace kestro::engine
