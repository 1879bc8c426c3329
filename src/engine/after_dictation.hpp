#pragma once
// The after-dictation key: its key text, the decision after each typed segment, the pending key the
// streaming loop holds until its deadline, the posters that press it, and the trace lines that
// KESTRO_DEBUG_AFTER_DICTATION switches on.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/paths.hpp"
#include "engine/sys_mac.hpp"
#include "platform/accessibility.hpp"
#include "platform/key_sink.hpp"

namespace kestro::engine {

// ---- Fixed values of the timing ----------------------------------------------------------------------
inline constexpr std::uint64_t kCompletionDelayMs = 4000;  // after the anchor (the end of the speech)
inline constexpr std::uint64_t kPostTextGuardMs = 500;     // after the decision
inline constexpr std::uint64_t kSmartTurnEndSilenceMs = 500;
inline constexpr std::uint64_t kPlainEndSilenceMs = 650;  // key off, or language not served
inline constexpr float kCompletionThreshold = 0.8f;
inline constexpr const char* kSmartTurnModelId = "smart-turn-v3.2-cpu";

// ---- Reasons and outcomes ----------------------------------------------------------------------------
enum class FinalKeySuppression : std::uint8_t {
  Disabled,
  UnsupportedLanguage,
  AudioIntegrity,
  InvalidKey,
  ModelUnavailable,
  ModelCorrupt,
  DetectorError,
  AccessibilityDenied,
  SecureInput,
  NativeKeyPostFailed,
};
std::string_view suppression_name(FinalKeySuppression reason);

// ---- The end-of-turn detector ------------------------------------------------------------------------
enum class CompletionDetectorError : std::uint8_t { UnsupportedLanguage, ModelUnavailable, ModelCorrupt, Failed };
std::string_view completion_detector_error_name(CompletionDetectorError error);
// UnsupportedLanguage -> UnsupportedLanguage, ModelUnavailable -> ModelUnavailable,
// ModelCorrupt -> ModelCorrupt, Failed -> DetectorError.
FinalKeySuppression suppression(CompletionDetectorError error);

struct CompletionResult {
  float probability = 0.0f;
  bool complete = false;
};

class CompletionDetector {
 public:
  virtual ~CompletionDetector() = default;
  // Turn audio: 16 kHz mono samples, any length.
  virtual std::expected<CompletionResult, CompletionDetectorError> detect_completion(
      std::span<const float> turn_audio) = 0;
};

// ---- Key text ----------------------------------------------------------------------------------------
// The key a `selectedKey` text names; `InvalidKey` for every text that is not a key text.
std::expected<FinalKey, FinalKeySuppression> configured_final_key(std::string_view key_text);

// ---- The decision after a typed segment --------------------------------------------------------------
struct FinalKeyDecision {
  enum class Kind : std::uint8_t { Pending, Incomplete, Suppressed };
  Kind kind = Kind::Suppressed;
  std::optional<FinalKey> key;  // Pending and Incomplete
  FinalKeySuppression suppression = FinalKeySuppression::Disabled;  // Suppressed

  static FinalKeyDecision pending(FinalKey key) { return {Kind::Pending, std::move(key), {}}; }
  static FinalKeyDecision incomplete(FinalKey key) { return {Kind::Incomplete, std::move(key), {}}; }
  static FinalKeyDecision suppressed(FinalKeySuppression reason) { return {Kind::Suppressed, std::nullopt, reason}; }
  bool operator==(const FinalKeyDecision&) const = default;
};
// "Pending(Enter)", "Incomplete(Tab)", "Suppressed(InvalidKey)".
std::string debug_form(const FinalKeyDecision& decision);

struct FinalKeyDecisionInputs {
  bool enabled = false;
  std::string_view selected_key;
  std::string_view language;
  std::span<const float> turn_audio;  // 16 kHz
  bool audio_integrity = true;        // the turn audio was finite and the capture clean
};

// Whether Smart Turn serves a dictation language.
using LanguageSupport = std::function<bool(std::string_view language)>;

// First that applies: disabled, language not served, audio integrity, invalid key text, then the
// detector's answer (error -> its suppression, complete -> Pending, else Incomplete).
FinalKeyDecision maybe_schedule_final_key(const FinalKeyDecisionInputs& inputs, CompletionDetector& detector,
                                          const LanguageSupport& supports_language);
// With the model store's Smart Turn language list.
FinalKeyDecision maybe_schedule_final_key(const FinalKeyDecisionInputs& inputs, CompletionDetector& detector);

// ---- The pending key ---------------------------------------------------------------------------------
enum class PendingFinalKeyKind : std::uint8_t { ModelComplete };
std::string_view pending_kind_name(PendingFinalKeyKind kind);        // "ModelComplete"
std::string_view pending_kind_record_text(PendingFinalKeyKind kind);  // "modelComplete"

enum class PendingFinalKeyCancelReason : std::uint8_t { ResumedSpeech, Stopped, Replaced };
std::string_view cancel_reason_name(PendingFinalKeyCancelReason reason);

// At most one per session; times are audio-clock milliseconds.
struct PendingFinalKey {
  std::uint64_t segment_index = 0;
  std::uint64_t anchor_ms = 0;
  std::uint64_t deadline_ms = 0;
  FinalKey key;
  PendingFinalKeyKind kind = PendingFinalKeyKind::ModelComplete;
};

// max(anchor + 4000, clock + 500), saturating.
std::uint64_t final_key_deadline_ms(std::uint64_t anchor_ms, std::uint64_t clock_ms);

// ---- Posting -----------------------------------------------------------------------------------------
enum class FinalKeyPostError : std::uint8_t { AccessibilityDenied, SecureInput, NativeFailure };
std::string_view post_error_name(FinalKeyPostError error);
// AccessibilityDenied -> AccessibilityDenied, SecureInput -> SecureInput, NativeFailure -> NativeKeyPostFailed.
FinalKeySuppression suppression(FinalKeyPostError error);

using FinalKeyPostResult = std::expected<void, FinalKeyPostError>;

class FinalKeyPoster {
 public:
  virtual ~FinalKeyPoster() = default;
  virtual FinalKeyPostResult post_final_key(const FinalKey& key) = 0;
};

// Not trusted -> AccessibilityDenied; secure input on -> SecureInput; the key events fail -> NativeFailure.
class NativeFinalKeyPoster final : public FinalKeyPoster {
 public:
  NativeFinalKeyPoster();  // the system's accessibility answers and key sink
  NativeFinalKeyPoster(platform::Accessibility& accessibility, platform::KeySink& sink)
      : accessibility_(&accessibility), sink_(&sink) {}
  FinalKeyPostResult post_final_key(const FinalKey& key) override;

 private:
  platform::Accessibility* accessibility_;
  platform::KeySink* sink_;
};

// A trace line writer: `debug_after_dictation_log` in production.
using TraceLog = std::function<void(std::string_view line)>;

// Writes the `native_post` lines around the inner poster and returns its result unchanged.
class LoggingFinalKeyPoster final : public FinalKeyPoster {
 public:
  LoggingFinalKeyPoster(FinalKeyPoster& inner, std::uint64_t session_id, std::uint64_t segment_index,
                        TraceLog log = {});
  FinalKeyPostResult post_final_key(const FinalKey& key) override;

 private:
  FinalKeyPoster& inner_;
  std::uint64_t session_id_;
  std::uint64_t segment_index_;
  TraceLog log_;
};

// What happened at the deadline: Posted(key) or Suppressed(reason).
struct FinalKeyOutcome {
  std::optional<FinalKey> posted;
  FinalKeySuppression suppression = FinalKeySuppression::Disabled;  // when not posted

  static FinalKeyOutcome from_post(const FinalKey& key, const FinalKeyPostResult& result);
  bool operator==(const FinalKeyOutcome&) const = default;
};
// "Posted(ShiftEnter)", "Suppressed(AccessibilityDenied)".
std::string debug_form(const FinalKeyOutcome& outcome);

// ---- Trace lines -------------------------------------------------------------------------------------
// When KESTRO_DEBUG_AFTER_DICTATION is present (any value, also empty; read anew for every line), writes
// "[after-dictation] " + line + "\n" to standard error in one write.
void debug_after_dictation_log(std::string_view line);
// The same with the environment and the output descriptor given.
void debug_after_dictation_log(std::string_view line, const app::EnvLookup& env, int fd);

// The lines' texts (without the "[after-dictation] " prefix), field by field as the trace table fixes them.
namespace trace {

std::string detector_selection(std::uint64_t session_id, std::string_view detector);
std::string smart_turn_endpoint_config(std::uint64_t session_id);

struct DecisionFields {
  std::uint64_t session_id = 0;
  std::uint64_t segment_index = 0;
  bool enabled = false;
  std::string_view language;
  std::string_view key;  // the raw selectedKey text
  std::uint64_t turn_audio_samples = 0;
  bool turn_audio_integrity_ok = true;
  bool capture_clean = true;
  std::uint64_t dropped_chunks = 0;
  bool disconnected = false;
};
std::string final_key_decision(const DecisionFields& fields, const FinalKeyDecision& decision);

std::string pending_scheduled(std::uint64_t session_id, const PendingFinalKey& pending);
std::string pending_cancelled(std::uint64_t session_id, const PendingFinalKey& pending,
                              PendingFinalKeyCancelReason reason);
std::string pending_elapsed(std::uint64_t session_id, const PendingFinalKey& pending, std::uint64_t now_ms,
                            const FinalKeyOutcome& outcome);

enum class ResumeStatus : std::uint8_t { Started, Confirmed, Rejected };
std::string resume_candidate(std::uint64_t session_id, const PendingFinalKey& pending, ResumeStatus status,
                             std::uint64_t now_ms);

// status "start" or "posted" (no error), or "error" with the error.
std::string native_post(std::uint64_t session_id, std::uint64_t segment_index, const FinalKey& key,
                        std::string_view status, std::optional<FinalKeyPostError> error = std::nullopt);

struct StopSummaryFields {
  std::uint64_t session_id = 0;
  std::uint64_t inserted_segments = 0;
  std::uint64_t final_key_posts = 0;
  std::uint64_t final_key_suppressions = 0;
  bool last_error = false;
};
std::string stop_summary(const StopSummaryFields& fields);

}  // namespace trace

}  // namespace kestro::engine
