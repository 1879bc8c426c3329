/*
 * Reads and writes the after-dictation key text, names each reason and outcome for trace lines,
 * and decides after a typed segment whether a key is pending. It also computes the deadline for
 * that key and presses it through a poster. The name tables are indexed by enum value, and the
 * parser and `FinalKey::identifier` share the same token tables. `LoggingFinalKeyPoster` wraps any
 * other poster and returns its result unchanged. `FinalKeyOutcome::from_post` turns a post result
 * into the outcome reported at the deadline.
 */
#include "engine/after_dictation.hpp"

#include <array>
#include <limits>

#include "model_download/selection.hpp"

namespace kestro::engine {

namespace {

// A text's position in this list is cast straight to `NamedFinalKey`, and `identifier` indexes it
// back the same way, so this order must stay the enum's order.
constexpr std::array<std::string_view, 10> kNamedKeyTexts{
    "enter", "shift-enter", "tab", "shift-tab", "space", "backspace",
    "arrow-up", "arrow-down", "arrow-left", "arrow-right",
};
constexpr std::string_view kRecordedPrefix = "physical:";

// Modifier tokens in the only order they may appear.
constexpr std::array<std::string_view, 4> kModifierTokens{"control", "alt", "shift", "meta"};

// The index follows the order of `kModifierTokens`; any index of 3 or more lands on meta.
bool& modifier_flag(FinalKeyModifiers& modifiers, std::size_t index) {
  switch (index) {
    case 0: return modifiers.control;
    case 1: return modifiers.alt;
    case 2: return modifiers.shift;
    default: return modifiers.meta;
  }
}

// Splits on '+'. Every token but the last must be a modifier, in strictly rising table order. The
// last token must be a code that `recorded_virtual_key` accepts, and exactly one code is allowed.
// For example, "control+shift+<code>" passes. "shift+control+<code>" fails because control comes
// after shift. "control+" fails because of its empty token, and "<code>+shift" fails because a
// token follows the code.
std::optional<RecordedFinalKey> parse_recorded(std::string_view rest) {
  // White space inside the outer trim (after "physical:" or at the very end) is not part of any token.
  if (rest.empty() || model_download::trim_white_space(rest).size() != rest.size()) return std::nullopt;
  RecordedFinalKey key;
  std::size_t next_modifier = 0;  // modifiers before this index are no longer allowed
  bool have_code = false;
  std::size_t at = 0;
  while (true) {
    const std::size_t plus = rest.find('+', at);
    const std::string_view token = rest.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
    if (token.empty() || have_code) return std::nullopt;
    std::size_t modifier = 0;
    while (modifier < kModifierTokens.size() && kModifierTokens[modifier] != token) ++modifier;
    if (modifier < kModifierTokens.size()) {
      // Because `next_modifier` moves one past the modifier just taken, this check also refuses a
      // repeated modifier such as "alt+alt".
      if (modifier < next_modifier) return std::nullopt;
      modifier_flag(key.modifiers, modifier) = true;
      next_modifier = modifier + 1;
    } else {
      if (!recorded_virtual_key(token)) return std::nullopt;
      key.code = std::string(token);
      have_code = true;
    }
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  if (!have_code) return std::nullopt;
  return key;
}

}  // namespace

// ---- Names -------------------------------------------------------------------------------------------

std::string_view suppression_name(FinalKeySuppression reason) {
  // Indexed by the enum's value, so the order must match the declaration order. `at` throws for a
  // value outside the table.
  static constexpr std::array<std::string_view, 10> kNames{
      "Disabled",     "UnsupportedLanguage", "AudioIntegrity",      "InvalidKey",  "ModelUnavailable",
      "ModelCorrupt", "DetectorError",       "AccessibilityDenied", "SecureInput", "NativeKeyPostFailed",
  };
  return kNames.at(static_cast<std::size_t>(reason));
}

std::string_view completion_detector_error_name(CompletionDetectorError error) {
  static constexpr std::array<std::string_view, 4> kNames{"UnsupportedLanguage", "ModelUnavailable", "ModelCorrupt",
                                                          "Failed"};
  return kNames.at(static_cast<std::size_t>(error));
}

// The return after the switch covers values outside the declared enumerators and maps them to the
// generic detector error.
FinalKeySuppression suppression(CompletionDetectorError error) {
  switch (error) {
    case CompletionDetectorError::UnsupportedLanguage: return FinalKeySuppression::UnsupportedLanguage;
    case CompletionDetectorError::ModelUnavailable: return FinalKeySuppression::ModelUnavailable;
    case CompletionDetectorError::ModelCorrupt: return FinalKeySuppression::ModelCorrupt;
    case CompletionDetectorError::Failed: return FinalKeySuppression::DetectorError;
  }
  return FinalKeySuppression::DetectorError;
}

std::string_view post_error_name(FinalKeyPostError error) {
  static constexpr std::array<std::string_view, 3> kNames{"AccessibilityDenied", "SecureInput", "NativeFailure"};
  return kNames.at(static_cast<std::size_t>(error));
}

FinalKeySuppression suppression(FinalKeyPostError error) {
  switch (error) {
    case FinalKeyPostError::AccessibilityDenied: return FinalKeySuppression::AccessibilityDenied;
    case FinalKeyPostError::SecureInput: return FinalKeySuppression::SecureInput;
    case FinalKeyPostError::NativeFailure: return FinalKeySuppression::NativeKeyPostFailed;
  }
  return FinalKeySuppression::NativeKeyPostFailed;
}

// `PendingFinalKeyKind` has a single enumerator, so the argument is never read.
std::string_view pending_kind_name(PendingFinalKeyKind) { return "ModelComplete"; }
std::string_view pending_kind_record_text(PendingFinalKeyKind) { return "modelComplete"; }

std::string_view cancel_reason_name(PendingFinalKeyCancelReason reason) {
  static constexpr std::array<std::string_view, 3> kNames{"ResumedSpeech", "Stopped", "Replaced"};
  return kNames.at(static_cast<std::size_t>(reason));
}

// ---- Key text ----------------------------------------------------------------------------------------

std::expected<FinalKey, FinalKeySuppression> configured_final_key(std::string_view key_text) {
  // Outer white space is trimmed first, so " enter " names Enter. Every text that is neither an
  // exact named key nor a valid "physical:" form becomes InvalidKey.
  const std::string_view text = model_download::trim_white_space(key_text);
  for (std::size_t i = 0; i < kNamedKeyTexts.size(); ++i) {
    if (text == kNamedKeyTexts[i]) return FinalKey(static_cast<NamedFinalKey>(i));
  }
  if (!text.starts_with(kRecordedPrefix)) return std::unexpected(FinalKeySuppression::InvalidKey);
  std::optional<RecordedFinalKey> recorded = parse_recorded(text.substr(kRecordedPrefix.size()));
  if (!recorded) return std::unexpected(FinalKeySuppression::InvalidKey);
  return FinalKey(std::move(*recorded));
}

// Named keys come back as their list text. Recorded keys are rebuilt with their modifiers in the
// same order `parse_recorded` demands, so a parsed key prints as a text that the parser accepts
// again. The flags are copied because `modifier_flag` needs a non-const reference.
std::string FinalKey::identifier() const {
  if (const std::optional<NamedFinalKey> key = named()) {
    return std::string(kNamedKeyTexts.at(static_cast<std::size_t>(*key)));
  }
  const RecordedFinalKey& key = *recorded();
  std::string text(kRecordedPrefix);
  FinalKeyModifiers modifiers = key.modifiers;
  for (std::size_t i = 0; i < kModifierTokens.size(); ++i) {
    if (modifier_flag(modifiers, i)) text.append(kModifierTokens[i]).push_back('+');
  }
  return text.append(key.code);
}

// ---- Decision ----------------------------------------------------------------------------------------

std::string debug_form(const FinalKeyDecision& decision) {
  switch (decision.kind) {
    case FinalKeyDecision::Kind::Pending: return "Pending(" + debug_form(*decision.key) + ")";
    case FinalKeyDecision::Kind::Incomplete: return "Incomplete(" + debug_form(*decision.key) + ")";
    case FinalKeyDecision::Kind::Suppressed: break;
  }
  return "Suppressed(" + std::string(suppression_name(decision.suppression)) + ")";
}

// The cheap checks come first, so the detector runs only for an enabled key with a served
// language, clean audio and valid key text. When several checks fail, the first one decides the
// reason. For example, a disabled key with bad audio reports Disabled.
FinalKeyDecision maybe_schedule_final_key(const FinalKeyDecisionInputs& inputs, CompletionDetector& detector,
                                          const LanguageSupport& supports_language) {
  if (!inputs.enabled) return FinalKeyDecision::suppressed(FinalKeySuppression::Disabled);
  if (!supports_language(inputs.language)) return FinalKeyDecision::suppressed(FinalKeySuppression::UnsupportedLanguage);
  if (!inputs.audio_integrity) return FinalKeyDecision::suppressed(FinalKeySuppression::AudioIntegrity);
  std::expected<FinalKey, FinalKeySuppression> key = configured_final_key(inputs.selected_key);
  if (!key) return FinalKeyDecision::suppressed(key.error());
  const auto answer = detector.detect_completion(inputs.turn_audio);
  if (!answer) return FinalKeyDecision::suppressed(suppression(answer.error()));
  if (answer->complete) return FinalKeyDecision::pending(std::move(*key));
  return FinalKeyDecision::incomplete(std::move(*key));
}

FinalKeyDecision maybe_schedule_final_key(const FinalKeyDecisionInputs& inputs, CompletionDetector& detector) {
  return maybe_schedule_final_key(inputs, detector, [](std::string_view language) {
    return model_download::smart_turn_supports_language(language);
  });
}

// Each sum saturates at the largest value instead of wrapping. For example, anchor 10000 and clock
// 13800 give max(14000, 14300) = 14300. An anchor within 4000 of the maximum yields the maximum
// itself.
std::uint64_t final_key_deadline_ms(std::uint64_t anchor_ms, std::uint64_t clock_ms) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t after_anchor = anchor_ms > kMax - kCompletionDelayMs ? kMax : anchor_ms + kCompletionDelayMs;
  const std::uint64_t after_clock = clock_ms > kMax - kPostTextGuardMs ? kMax : clock_ms + kPostTextGuardMs;
  return std::max(after_anchor, after_clock);
}

// ---- Posting -----------------------------------------------------------------------------------------

NativeFinalKeyPoster::NativeFinalKeyPoster()
    : accessibility_(&platform::system_accessibility()), sink_(&platform::system_key_sink()) {}

// Trust is checked before secure input, so an untrusted process reports AccessibilityDenied even
// while secure input is on. No key events are sent unless both checks pass.
FinalKeyPostResult NativeFinalKeyPoster::post_final_key(const FinalKey& key) {
  if (!accessibility_->is_process_trusted()) return std::unexpected(FinalKeyPostError::AccessibilityDenied);
  if (accessibility_->is_secure_input_enabled()) return std::unexpected(FinalKeyPostError::SecureInput);
  if (!sys_mac::post_final_key(*sink_, key)) return std::unexpected(FinalKeyPostError::NativeFailure);
  return {};
}

LoggingFinalKeyPoster::LoggingFinalKeyPoster(FinalKeyPoster& inner, std::uint64_t session_id,
                                             std::uint64_t segment_index, TraceLog log)
    : inner_(inner), session_id_(session_id), segment_index_(segment_index), log_(std::move(log)) {
  // An empty writer falls back to the environment-gated standard-error trace.
  if (!log_) log_ = [](std::string_view line) { debug_after_dictation_log(line); };
}

// Always writes a "start" line, then exactly one "posted" or "error" line once the inner poster
// has answered.
FinalKeyPostResult LoggingFinalKeyPoster::post_final_key(const FinalKey& key) {
  log_(trace::native_post(session_id_, segment_index_, key, "start"));
  FinalKeyPostResult result = inner_.post_final_key(key);
  if (result) log_(trace::native_post(session_id_, segment_index_, key, "posted"));
  else log_(trace::native_post(session_id_, segment_index_, key, "error", result.error()));
  return result;
}

FinalKeyOutcome FinalKeyOutcome::from_post(const FinalKey& key, const FinalKeyPostResult& result) {
  // On success the suppression field only holds a filler value, since `posted` is set. On failure
  // no key is kept, and the post error becomes its suppression.
  if (result) return FinalKeyOutcome{key, FinalKeySuppression::Disabled};
  return FinalKeyOutcome{std::nullopt, engine::suppression(result.error())};
}

std::string debug_form(const FinalKeyOutcome& outcome) {
  if (outcome.posted) return "Posted(" + debug_form(*outcome.posted) + ")";
  return "Suppressed(" + std::string(suppression_name(outcome.suppression)) + ")";
}

}  // namespace kestro::engine
