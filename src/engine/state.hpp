#pragma once
// What every part of the dictation engine shares: the registered `EngineState` (phase byte, recogniser
// cache, session slot), the guard that returns the phase to idle, the engine's failure record
// `EngineError`, the two events the engine sends to the pages, the error reports and the status query.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/poison_lock.hpp"
#include "app/result.hpp"
#include "model_download/selection.hpp"

namespace kestro::settings {
class SettingsState;
}

namespace kestro::engine {

// ---------------------------------------------------------------------------------------------------
// Phase

// The values of the phase byte. The byte is never stored as this type: readers go through
// `phase_from_byte`, which reads unknown values (6 and more) as `Idle`.
enum class EnginePhase : std::uint8_t {
  Idle = 0,
  Starting = 1,
  Recording = 2,
  Processing = 3,
  Transcribing = 4,
  ReservedForUpdate = 5,
};

// One byte shared by the command tasks, the session worker and the updater. Every access is
// sequentially consistent.
using PhaseCell = std::atomic<std::uint8_t>;
using SharedPhase = std::shared_ptr<PhaseCell>;

EnginePhase phase_from_byte(std::uint8_t value);
EnginePhase load_phase(const PhaseCell& phase);
void store_phase(PhaseCell& phase, EnginePhase value);
// Moves `from` to `to` only when the byte still holds `from`; false when another thread got there first.
bool compare_and_swap_phase(PhaseCell& phase, EnginePhase from, EnginePhase to);
// Starting to ReservedForUpdate (1 to 5); an unknown byte value is not active.
bool phase_is_active(std::uint8_t value);
// The line that tells what a restart of the program in place cuts short in `phase`: a dictation under
// way, an update being installed; none while idle.
std::optional<std::string> cut_short_by_restart(EnginePhase phase);

// The moves of the phase and their reports to the shell, the pages and the HUD, which reach them in the
// order of the moves: once a stop has reported "transcribing", the worker's moves fail and it reports
// nothing more. A move and the queueing of its reports are one step under a short lock; the reports are
// delivered after it, one at a time, by whichever thread finds nobody delivering. A thread that finds
// another one at it leaves its reports to that one and goes on, so nothing here waits for another thread:
// a report may itself wait for the main thread, and the main thread may be the one that reports.
class PhaseSteps {
 public:
  using Report = std::function<void()>;

  // Held for a move of the phase and the queueing of its reports, never while a report runs.
  std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(step_); }
  // Queues `report` behind every report queued before it (with the step held when it reports a move).
  void queue(Report report);
  // Delivers the queued reports in order, unless another thread is delivering them already.
  void deliver();
  // Queues and delivers a report that goes with no move of the phase.
  void report(Report report);

 private:
  std::mutex step_;
  std::mutex queue_mutex_;
  std::deque<Report> queued_;
  bool delivering_ = false;
};
using SharedPhaseSteps = std::shared_ptr<PhaseSteps>;

// Stores `Idle` when it goes out of scope (also while unwinding) unless it was disarmed.
class PhaseGuard {
 public:
  explicit PhaseGuard(SharedPhase phase);
  ~PhaseGuard();
  PhaseGuard(PhaseGuard&& other) noexcept;
  PhaseGuard& operator=(PhaseGuard&&) = delete;
  PhaseGuard(const PhaseGuard&) = delete;
  PhaseGuard& operator=(const PhaseGuard&) = delete;

  void disarm() { disarmed_ = true; }
  bool disarmed() const { return disarmed_; }

 private:
  SharedPhase phase_;
  bool disarmed_ = false;
};

// Texts of the phase notices to the shell and of `engine://state` ("starting" goes to the shell only).
inline constexpr std::string_view kPhaseStarting = "starting";
inline constexpr std::string_view kPhaseRecording = "recording";
inline constexpr std::string_view kPhaseProcessing = "processing";
inline constexpr std::string_view kPhaseTranscribing = "transcribing";
inline constexpr std::string_view kPhaseDone = "done";
inline constexpr std::string_view kPhaseError = "error";

// ---------------------------------------------------------------------------------------------------
// Errors

inline constexpr std::string_view kKindModel = "model";
inline constexpr std::string_view kKindMic = "mic";
inline constexpr std::string_view kKindAx = "ax";
inline constexpr std::string_view kKindSecureInput = "secure-input";
inline constexpr std::string_view kKindEmpty = "empty";
inline constexpr std::string_view kKindDecode = "decode";

// Shown instead of the capture's own text when a start fails with a `Capture` error.
inline constexpr std::string_view kMicrophoneFailureText =
    "Kestro can\u2019t use the current microphone. Connect or select one, then try again.";

inline constexpr const char* kSessionStatePoisoned = "engine session state poisoned";
inline constexpr const char* kRecognizerMutexPoisoned = "recognizer mutex poisoned";

// "Parakeet TDT 0.6b v3" and the like for the three catalogue ids; "Speech model" for any other id.
std::string_view model_display_name(std::string_view model_id);

class EngineError {
 public:
  enum class Variant : std::uint8_t {
    ModelNotInstalled,         // model id, language
    ModelUnsupportedLanguage,  // model id, language
    ModelContract,             // text
    Message,                   // text
    MicrophonePermission,
    AccessibilityPermission,
    SecureInput,
    NoSpeech,
    Capture,  // text
    Decode,   // text
    Unsupported,
  };

  static EngineError model_not_installed(std::string model_id, std::string language);
  static EngineError model_unsupported_language(std::string model_id, std::string language);
  static EngineError model_contract(std::string text);
  static EngineError message(std::string text);
  static EngineError microphone_permission();
  static EngineError accessibility_permission();
  static EngineError secure_input();
  static EngineError no_speech();
  static EngineError capture(std::string text);
  static EngineError decode(std::string text);
  static EngineError unsupported();

  Variant variant() const { return variant_; }
  // The model id of the two model variants; empty for the others.
  const std::string& model_id() const { return model_id_; }
  // The language of the two model variants; empty for the others.
  const std::string& language() const { return language_; }
  // The text of `ModelContract`, `Message`, `Capture` and `Decode`; empty for the others.
  const std::string& text() const { return text_; }

  // The user text; it is also the error's display form wherever it is formatted.
  std::string detail() const;
  // The short class sent to the pages with the message: "model", "mic", "ax", ...
  std::string_view kind_code() const;

  bool operator==(const EngineError&) const = default;

 private:
  explicit EngineError(Variant variant) : variant_(variant) {}
  static EngineError for_model(Variant variant, std::string model_id, std::string language);
  static EngineError with_text(Variant variant, std::string text);

  Variant variant_;
  std::string model_id_;
  std::string language_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const EngineError& error);

template <class T>
using EngineResult = std::expected<T, EngineError>;

// ---------------------------------------------------------------------------------------------------
// Recogniser cache and session slot

// What the recogniser cache holds: one loaded offline recogniser, keyed by the model id and the
// dictation language it was built for. The recogniser module provides the implementation.
class CachedRecognizer {
 public:
  virtual ~CachedRecognizer() = default;
  virtual const std::string& model_id() const = 0;
  // Absent when the recogniser was built without a language.
  virtual const std::optional<std::string>& language() const = 0;
  // Recognises one segment; a missing result is the empty text.
  virtual std::string decode(std::span<const float> samples, std::int32_t sample_rate) = 0;
};

// Empty until the first segment is decoded; it outlives sessions. Held for a whole decode, so readers
// that must not wait only try it.
using RecognizerCache = PoisonLock<std::unique_ptr<CachedRecognizer>>;
using SharedRecognizerCache = std::shared_ptr<RecognizerCache>;

// The running dictation session, defined by the session module. The slot is its only owner: taking a
// session out moves that ownership, and dropping the last owner ends the session's capture.
class StreamingSession;
using SessionSlot = PoisonLock<std::shared_ptr<StreamingSession>>;

// What the presses of the shortcut, the menu's toggle and the restarts after a change of the dictation
// language ask of dictation and nothing has acted on yet. One task at a time acts on them, in the order
// they came, each after the one before has ended: a press that comes while a start, a stop or a restart is
// under way is kept instead of refused, and the presses end in the state they ask for.
class DictationRequests {
 public:
  enum class Kind : std::uint8_t { Toggle, LanguageRestart };
  struct Request {
    Kind kind = Kind::Toggle;
    // For a toggle: called with the result of the toggle that acted on it (success when another press
    // of its run paired it away). Nothing: a failure is written as "engine: toggle failed: ...".
    std::function<void(const Status&)> done;
  };

  // Queues a request; true when no task is acting on requests, and the caller is to start one.
  bool add(Request request);
  // The requests queued since the last take, in order. None ends the acting task: the next request starts
  // a new one.
  std::vector<Request> take();

 private:
  std::mutex mutex_;
  std::vector<Request> pending_;
  bool acting_ = false;
};

// Registered once with the application at start-up. The phase, its step lock and the recogniser cache
// are shared: every session's worker and the updater keep their own handles to them.
class EngineState {
 public:
  EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  const SharedPhase& phase() const { return phase_; }
  const SharedPhaseSteps& phase_steps() const { return phase_steps_; }
  const SharedRecognizerCache& recognizer_cache() const { return recognizer_cache_; }
  SessionSlot& session_slot() { return session_slot_; }
  DictationRequests& dictation_requests() { return dictation_requests_; }

 private:
  SharedRecognizerCache recognizer_cache_;
  SharedPhase phase_;
  SharedPhaseSteps phase_steps_;
  SessionSlot session_slot_;
  DictationRequests dictation_requests_;
};

// ---------------------------------------------------------------------------------------------------
// Events and reports

inline constexpr const char* kEngineStateEvent = "engine://state";
inline constexpr const char* kEngineTranscriptEvent = "engine://transcript";

// The payload of `engine://state`: `kind` and `message` only in "error" payloads.
struct StatePayload {
  std::string phase;
  std::optional<std::string> kind;
  std::optional<std::string> message;
  bool operator==(const StatePayload&) const = default;
};

// The payload of `engine://transcript`: exactly the text typed for one segment.
struct TranscriptPayload {
  std::string text;
  bool operator==(const TranscriptPayload&) const = default;
};

// Compact JSON, members in declared order; they fail only for texts that are not valid UTF-8.
Result<std::string> encode_state_payload(const StatePayload& payload);
Result<std::string> encode_transcript_payload(const TranscriptPayload& payload);

// Runs `report` in order with the reports of the registered `EngineState`'s phase steps; at once when
// none is registered.
void report_in_order(app::AppHandle& app, PhaseSteps::Report report);

// Emit the events to every window at once; a payload that cannot be written or delivered is dropped
// silently.
void emit_state(app::AppHandle& app, const StatePayload& payload);
// In order with the phase reports.
void emit_transcript(app::AppHandle& app, const TranscriptPayload& payload);

// The report of an error, in this order: the shell's error notice, the shell's "error" phase notice, the
// `engine://state` "error" event, the HUD hidden. It leaves the phase byte alone.
PhaseSteps::Report error_report(app::AppHandle& app, std::string_view kind, std::string_view message);
// Writes the diagnostic line of a failed start with the error's text at once, and answers its
// `error_report` with its kind code and its message (the microphone failure text for a `Capture` error).
PhaseSteps::Report start_error_report(app::AppHandle& app, const EngineError& error);

// The two reports above, in order with the phase reports.
void emit_start_error(app::AppHandle& app, const EngineError& error);
void emit_error_payload(app::AppHandle& app, std::string_view kind, std::string_view message);

// ---------------------------------------------------------------------------------------------------
// Status

struct EngineStatus {
  bool model_ready = false;
  std::optional<std::string> model_id;
  bool recognizer_loaded = false;
  bool recording = false;
  bool operator==(const EngineStatus&) const = default;
};

// {"modelReady":..,"modelId":..|null,"recognizerLoaded":..,"recording":..} in that order.
OrderedJson to_ordered_json(const EngineStatus& status);

// The status for a given model choice (`std::nullopt` when the choice failed or selected nothing). It
// never waits for the recogniser cache: a busy or poisoned cache reads as not loaded.
EngineStatus engine_status_for(EngineState& state,
                               const std::optional<model_download::SpeechModelSelection>& selection);

// The command body: the choice of speech model for the settings snapshot (over the store at `models_root`,
// or the process's store), then `engine_status_for`.
EngineStatus engine_status_in(EngineState& state, settings::SettingsState& settings,
                              const std::optional<std::filesystem::path>& models_root);
EngineStatus engine_status(EngineState& state, settings::SettingsState& settings);

}  // namespace kestro::engine
