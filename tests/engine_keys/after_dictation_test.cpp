/*
 * Tests the after-dictation final key from configuration to trace output. Configured key text is
 * parsed into a FinalKey, a decision is made whether to schedule it after a segment, a deadline is
 * set for posting it, posters press it, and trace lines and a debug log report each step. Key text
 * is either a named key or "physical:" with optional modifiers in a fixed order before one
 * recordable code, and identifier() writes it back in that canonical form.
 * maybe_schedule_final_key runs its checks in a fixed order and asks the completion detector only
 * after the earlier ones pass. A post result then becomes a FinalKeyOutcome through from_post.
 */
#include "engine/after_dictation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/recording_key_sink.hpp"

namespace kestro::engine {
namespace {

// ---- Key text ----------------------------------------------------------------------------------------

struct KeyTextCase {
  std::string text;
  std::optional<FinalKey> expected;  // nothing: InvalidKey
};

// Shared by the parse test and the round-trip test; cases without an expected key must be refused
// as InvalidKey.
std::vector<KeyTextCase> key_text_cases() {
  // Reused for the plain and the padded form, which must parse to the same key.
  const RecordedFinalKey k{"KeyK", {}};
  // Named keys are lower-case and exact, and surrounding whitespace, Unicode spaces included, is
  // trimmed. After "physical:" come at most one each of control, alt, shift and meta in that
  // order, joined by '+', then exactly one recordable code. Inner spaces, empty parts, a trailing
  // modifier or a second code are refused, and F keys go only up to F20.
  return {
      {"enter", NamedFinalKey::Enter},
      {"shift-enter", NamedFinalKey::ShiftEnter},
      {"tab", NamedFinalKey::Tab},
      {"shift-tab", NamedFinalKey::ShiftTab},
      {"space", NamedFinalKey::Space},
      {"backspace", NamedFinalKey::Backspace},
      {"arrow-up", NamedFinalKey::ArrowUp},
      {"arrow-down", NamedFinalKey::ArrowDown},
      {"arrow-left", NamedFinalKey::ArrowLeft},
      {"arrow-right", NamedFinalKey::ArrowRight},
      {"  enter \t", NamedFinalKey::Enter},
      {"\xC2\xA0tab\xE3\x80\x80", NamedFinalKey::Tab},  // no-break space, ideographic space
      {"Enter", std::nullopt},
      {"ENTER", std::nullopt},
      {"", std::nullopt},
      {"physical:KeyK", k},
      {"  physical:KeyK  ", k},
      {"physical:keyk", std::nullopt},
      {"physical:", std::nullopt},
      {"physical: KeyK", std::nullopt},
      {"physical:KeyK+", std::nullopt},
      {"physical:+KeyK", std::nullopt},
      {"physical:control++KeyK", std::nullopt},
      {"physical:alt+control+KeyK", std::nullopt},
      {"physical:alt+alt+KeyK", std::nullopt},
      {"physical:KeyK+alt", std::nullopt},
      {"physical:KeyK+KeyJ", std::nullopt},
      {"physical:control", std::nullopt},
      {"physical:control+alt", std::nullopt},
      {"physical:Escape", std::nullopt},
      {"physical:control + KeyK", std::nullopt},
      {"Physical:KeyK", std::nullopt},
      {"physical:shift+Enter", RecordedFinalKey{"Enter", {.shift = true}}},
      {"physical:control+alt+shift+meta+F12",
       RecordedFinalKey{"F12", {.control = true, .alt = true, .shift = true, .meta = true}}},
      {"physical:alt+meta+NumpadEnter", RecordedFinalKey{"NumpadEnter", {.alt = true, .meta = true}}},
      {"physical:F20", RecordedFinalKey{"F20", {}}},
      {"physical:F21", std::nullopt},
  };
}

// Every case is checked: the texts without an expected key must fail with InvalidKey, and the
// others must give exactly the expected key.
TEST(KeyText, ParsesExactlyTheValidTexts) {
  for (const KeyTextCase& c : key_text_cases()) {
    const auto parsed = configured_final_key(c.text);
    if (!c.expected) {
      // gtest builds the message only when the assertion fails, that is when a key was parsed, so
      // *parsed is read only while it holds a value.
      ASSERT_FALSE(parsed.has_value()) << '"' << c.text << "\" gave " << debug_form(*parsed);
      EXPECT_EQ(parsed.error(), FinalKeySuppression::InvalidKey);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(*parsed, *c.expected) << '"' << c.text << '"';
  }
}

// Writing a parsed key back and parsing that text must give the same key; for text already in
// canonical form, the written form equals the input exactly.
TEST(KeyText, IdentifierWritesBackTheTrimmedText) {
  for (const KeyTextCase& c : key_text_cases()) {
    if (!c.expected) continue;
    const std::string written = configured_final_key(c.text)->identifier();
    EXPECT_EQ(configured_final_key(written), *c.expected) << written;
  }
  for (const std::string text : {"enter", "arrow-right", "physical:KeyK", "physical:shift+Enter",
                                 "physical:control+alt+shift+meta+F12", "physical:meta+Slash"}) {
    EXPECT_EQ(configured_final_key(text)->identifier(), text);
  }
  // Modifiers are written in control, alt, shift, meta order, here control then meta.
  EXPECT_EQ(FinalKey(RecordedFinalKey{"KeyK", {.control = true, .meta = true}}).identifier(), "physical:control+meta+KeyK");
}

// Every code accepted after "physical:" must keep its exact name in the recorded key.
TEST(KeyText, EveryRecordableCodeIsAcceptedAndKeepsItsName) {
  std::vector<std::string> codes{"Space", "Enter", "NumpadEnter", "Tab", "Backspace", "ArrowUp", "ArrowDown",
                                 "ArrowLeft", "ArrowRight", "Backquote", "Minus", "Equal", "BracketLeft",
                                 "BracketRight", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash"};
  for (char d = '0'; d <= '9'; ++d) codes.push_back(std::string("Digit") + d);
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string("Key") + c);
  for (int f = 1; f <= 20; ++f) codes.push_back("F" + std::to_string(f));
  // 20 named codes, 10 digits, 26 letters and F1 to F20 make 76.
  ASSERT_EQ(codes.size(), 76u);
  for (const std::string& code : codes) {
    const auto parsed = configured_final_key("physical:" + code);
    ASSERT_TRUE(parsed.has_value()) << code;
    // recorded() is dereferenced, so each of these texts must parse to a physical key.
    EXPECT_EQ(parsed->recorded()->code, code);
  }
}

// ---- Decision ----------------------------------------------------------------------------------------

class ScriptedDetector final : public CompletionDetector {
 public:
  // Starts as a complete answer at 0.9; each decision row replaces it.
  std::expected<CompletionResult, CompletionDetectorError> answer = CompletionResult{0.9f, true};
  // Counts calls, so a test can check that the detector was skipped or asked once.
  int calls = 0;
  // Size of the last audio passed in, used to check that the whole turn reached the detector.
  std::size_t last_samples = 0;

  std::expected<CompletionResult, CompletionDetectorError> detect_completion(std::span<const float> audio) override {
    ++calls;
    last_samples = audio.size();
    return answer;
  }
};

// Language check passed to maybe_schedule_final_key; it accepts only the exact text "en".
bool only_english(std::string_view language) { return language == "en"; }

// One decision row: the inputs, the scripted detector answer, the expected debug_form text and
// whether the detector should be reached.
struct DecisionCase {
  const char* name;
  bool enabled;
  std::string key;
  std::string language;
  bool integrity;
  std::expected<CompletionResult, CompletionDetectorError> answer;
  std::string expected;
  bool detector_asked;
};

// Checks run in the order enabled, language, audio integrity, key text, detector, and the first
// one that fails decides. The early rows leave the later checks failing too (a "bogus" key, the
// "xx" language) to prove that only the first one counts.
TEST(Decision, FirstApplicableCheckDecides) {
  using E = CompletionDetectorError;
  const CompletionResult complete{0.9f, true};
  const CompletionResult incomplete{0.5f, false};
  // Detector errors keep their names except Failed, which becomes DetectorError. A probability of
  // 0.8, equal to the 0.80 threshold in the config trace line, with complete false still gives
  // Incomplete.
  const std::vector<DecisionCase> cases{
      {"disabled", false, "bogus", "xx", false, complete, "Suppressed(Disabled)", false},
      {"language", true, "bogus", "xx", false, complete, "Suppressed(UnsupportedLanguage)", false},
      {"integrity", true, "bogus", "en", false, complete, "Suppressed(AudioIntegrity)", false},
      {"invalid key", true, "bogus", "en", true, complete, "Suppressed(InvalidKey)", false},
      {"complete", true, " tab ", "en", true, complete, "Pending(Tab)", true},
      {"incomplete", true, "tab", "en", true, incomplete, "Incomplete(Tab)", true},
      {"at threshold", true, "enter", "en", true, CompletionResult{0.8f, false}, "Incomplete(Enter)", true},
      {"detector language", true, "enter", "en", true, std::unexpected(E::UnsupportedLanguage),
       "Suppressed(UnsupportedLanguage)", true},
      {"unavailable", true, "enter", "en", true, std::unexpected(E::ModelUnavailable), "Suppressed(ModelUnavailable)", true},
      {"corrupt", true, "enter", "en", true, std::unexpected(E::ModelCorrupt), "Suppressed(ModelCorrupt)", true},
      {"failed", true, "enter", "en", true, std::unexpected(E::Failed), "Suppressed(DetectorError)", true},
      {"recorded", true, "physical:control+KeyK", "en", true, complete,
       "Pending(Recorded(RecordedFinalKey { code: \"KeyK\", modifiers: FinalKeyModifiers { control: true, alt: false, "
       "shift: false, meta: false } }))",
       true},
  };
  const std::vector<float> audio(1600, 0.1f);
  for (const DecisionCase& c : cases) {
    ScriptedDetector detector;
    detector.answer = c.answer;
    // The fields are enabled, key text, language, turn audio and integrity flag, in that order.
    const FinalKeyDecisionInputs inputs{c.enabled, c.key, c.language, audio, c.integrity};
    const FinalKeyDecision decision = maybe_schedule_final_key(inputs, detector, only_english);
    EXPECT_EQ(debug_form(decision), c.expected) << c.name;
    // The detector runs at most once, and only after every earlier check passes.
    EXPECT_EQ(detector.calls, c.detector_asked ? 1 : 0) << c.name;
    // The whole 1600-sample turn is handed over uncut.
    if (c.detector_asked) EXPECT_EQ(detector.last_samples, audio.size()) << c.name;
  }
}

// The deadline is the later of anchor + 4000 and decision time + 500. For 9500 and 10000, 13500
// beats 10500; for 1000 and 4800, 5300 beats 5000.
TEST(Decision, DeadlineIsFourSecondsAfterTheAnchorButHalfASecondAfterTheDecisionAtLeast) {
  EXPECT_EQ(final_key_deadline_ms(9500, 10000), 13500u);
  EXPECT_EQ(final_key_deadline_ms(1000, 4800), 5300u);
  // Each sum would pass UINT64_MAX, whichever argument is large, and is held at UINT64_MAX instead
  // of wrapping.
  EXPECT_EQ(final_key_deadline_ms(UINT64_MAX - 10, 0), UINT64_MAX);
  EXPECT_EQ(final_key_deadline_ms(0, UINT64_MAX - 1), UINT64_MAX);
}

// ---- Posters -----------------------------------------------------------------------------------------

TEST(NativePoster, ChecksTrustThenSecureInputThenPosts) {
  // One row per stage: the trusted and secure flags of the accessibility stub, whether the sink
  // can make an event, the expected error and whether a key is pressed.
  struct PosterCase {
    bool trusted;
    bool secure;
    bool source;
    std::optional<FinalKeyPostError> expected;
    bool posts;
  };
  // The first row fails both trust and secure input and reports AccessibilityDenied, so trust is
  // checked first; a key is pressed only when every check passes.
  const std::vector<PosterCase> cases{
      {false, true, true, FinalKeyPostError::AccessibilityDenied, false},
      {true, true, true, FinalKeyPostError::SecureInput, false},
      {true, false, false, FinalKeyPostError::NativeFailure, false},
      {true, false, true, std::nullopt, true},
  };
  for (const PosterCase& c : cases) {
    platform::FixedAccessibility accessibility;
    accessibility.trusted = c.trusted;
    accessibility.secure_input = c.secure;
    platform::RecordingKeySink sink;
    sink.source_available = c.source;
    NativeFinalKeyPoster poster(accessibility, sink);
    const FinalKeyPostResult result = poster.post_final_key(NamedFinalKey::Enter);
    if (c.expected) EXPECT_EQ(result.error(), *c.expected);
    else EXPECT_TRUE(result.has_value());
    EXPECT_EQ(!sink.events().empty(), c.posts);
  }
}

// Returns whatever result is set; left untouched it is default-constructed, which the logging test
// relies on as a success.
class ScriptedPoster final : public FinalKeyPoster {
 public:
  FinalKeyPostResult result;
  FinalKeyPostResult post_final_key(const FinalKey&) override { return result; }
};

TEST(LoggingPoster, WritesStartAndResultLinesAndPassesTheResultOn) {
  ScriptedPoster inner;
  std::vector<std::string> lines;
  // Session 7 and segment 3 go into every line; the lambda collects the lines in order.
  LoggingFinalKeyPoster poster(inner, 7, 3, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(poster.post_final_key(NamedFinalKey::ShiftEnter).has_value());
  inner.result = std::unexpected(FinalKeyPostError::SecureInput);
  EXPECT_EQ(poster.post_final_key(NamedFinalKey::Tab).error(), FinalKeyPostError::SecureInput);
  // Each post logs a start line before the inner poster runs and a result line after it, either
  // posted or error=<name>; the inner result is returned unchanged.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "event=native_post session_id=7 segment_index=3 key=ShiftEnter status=start",
                       "event=native_post session_id=7 segment_index=3 key=ShiftEnter status=posted",
                       "event=native_post session_id=7 segment_index=3 key=Tab status=start",
                       "event=native_post session_id=7 segment_index=3 key=Tab status=error error=SecureInput",
                   }));
}

// An empty result becomes Posted with the key. Each error becomes a suppression of the same name,
// except NativeFailure, which is renamed NativeKeyPostFailed.
TEST(Outcome, PostErrorsBecomeSuppressions) {
  const FinalKey key = NamedFinalKey::ShiftEnter;
  EXPECT_EQ(debug_form(FinalKeyOutcome::from_post(key, {})), "Posted(ShiftEnter)");
  EXPECT_EQ(debug_form(FinalKeyOutcome::from_post(key, std::unexpected(FinalKeyPostError::AccessibilityDenied))),
            "Suppressed(AccessibilityDenied)");
  EXPECT_EQ(debug_form(FinalKeyOutcome::from_post(key, std::unexpected(FinalKeyPostError::SecureInput))),
            "Suppressed(SecureInput)");
  EXPECT_EQ(debug_form(FinalKeyOutcome::from_post(key, std::unexpected(FinalKeyPostError::NativeFailure))),
            "Suppressed(NativeKeyPostFailed)");
}

// ---- Trace lines -------------------------------------------------------------------------------------

TEST(Trace, LinesListTheirFieldsInOrder) {
  // Segment 2, anchor 9500 ms, deadline 13500 ms: the same numbers as the first deadline case
  // above.
  const PendingFinalKey pending{2, 9500, 13500, NamedFinalKey::Enter, PendingFinalKeyKind::ModelComplete};
  EXPECT_EQ(trace::detector_selection(4, "SystemCompletionDetector"),
            "event=detector_selection session_id=4 detector=SystemCompletionDetector model_id=smart-turn-v3.2-cpu");
  EXPECT_EQ(trace::smart_turn_endpoint_config(4),
            "event=smart_turn_endpoint_config session_id=4 vad_stop_ms=500 completion_threshold=0.80 "
            "complete_delay_ms=4000 post_text_guard_ms=500");
  // The key text is written raw and untrimmed, which is why the line reads "key= tab".
  trace::DecisionFields fields{4, 2, true, "en", " tab", 16000, true, false, 3, false};
  EXPECT_EQ(trace::final_key_decision(fields, FinalKeyDecision::pending(NamedFinalKey::Tab)),
            "event=final_key_decision session_id=4 segment_index=2 enabled=true language=en key= tab "
            "turn_audio_samples=16000 turn_audio_integrity_ok=true capture_clean=false dropped_chunks=3 "
            "disconnected=false stop_requested=false decision=Pending(Tab)");
  EXPECT_EQ(trace::pending_scheduled(4, pending),
            "event=final_key_pending session_id=4 segment_index=2 key=Enter kind=ModelComplete status=scheduled "
            "anchor_ms=9500 deadline_ms=13500");
  EXPECT_EQ(trace::pending_cancelled(4, pending, PendingFinalKeyCancelReason::ResumedSpeech),
            "event=final_key_pending session_id=4 segment_index=2 key=Enter kind=ModelComplete status=cancelled "
            "reason=ResumedSpeech anchor_ms=9500 deadline_ms=13500");
  // posted=false follows from the suppressed outcome; now_ms is 13520, past the 13500 deadline.
  EXPECT_EQ(trace::pending_elapsed(4, pending, 13520,
                                   FinalKeyOutcome::from_post(pending.key, std::unexpected(FinalKeyPostError::NativeFailure))),
            "event=final_key_pending session_id=4 segment_index=2 key=Enter kind=ModelComplete status=elapsed "
            "posted=false now_ms=13520 outcome=Suppressed(NativeKeyPostFailed)");
  EXPECT_EQ(trace::resume_candidate(4, pending, trace::ResumeStatus::Rejected, 11000),
            "event=final_key_resume_candidate session_id=4 segment_index=2 status=rejected now_ms=11000 "
            "deadline_ms=13500");
  // The line also holds stop_native_post and reason fields that the braces do not set.
  EXPECT_EQ(trace::stop_summary({4, 5, 1, 2, true}),
            "event=stop_summary session_id=4 inserted_segments=5 final_key_posts=1 final_key_suppressions=2 "
            "last_error=true stop_native_post=false reason=segment_final_key_lifecycle");
}

// Runs the debug log against a pipe and returns everything written to it.
std::string written_through_pipe(const app::EnvLookup& env) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Writes to the pipe's write end; closing that end right after is what lets the read loop reach
  // end of file instead of blocking.
  debug_after_dictation_log("event=x a=1", env, fds[1]);
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  // read returns 0 at end of file and -1 on error, and either one ends the loop.
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return text;
}

// Logging depends on the variable being present, not on its value: even an empty value enables it.
// Each line is prefixed "[after-dictation] " and ends in a newline.
TEST(Trace, LogWritesOnlyWhileTheVariableIsPresentEvenWhenEmpty) {
  // Builds an environment lookup in which only KESTRO_DEBUG_AFTER_DICTATION is set, either to the
  // given value or not at all.
  auto with = [](std::optional<std::string> value) {
    return [value](const char* name) -> std::optional<std::string> {
      return std::string_view(name) == "KESTRO_DEBUG_AFTER_DICTATION" ? value : std::nullopt;
    };
  };
  EXPECT_EQ(written_through_pipe(with("")), "[after-dictation] event=x a=1\n");
  EXPECT_EQ(written_through_pipe(with("1")), "[after-dictation] event=x a=1\n");
  EXPECT_EQ(written_through_pipe(with(std::nullopt)), "");
}

}  // namespace
}  // namespace kestro::engine

namespace kestro::engine {
namespace {

// Without a language check argument, the decision uses the catalogue's smart-turn languages. "xx"
// is refused before the detector, while " en " with its padding is accepted, so the detector is
// asked only on the second call.
TEST(Decision, UsesTheSmartTurnLanguageListOfTheCatalogue) {
  ScriptedDetector detector;
  const std::vector<float> audio(160, 0.0f);
  EXPECT_EQ(debug_form(maybe_schedule_final_key({true, "bogus", "xx", audio, true}, detector)),
            "Suppressed(UnsupportedLanguage)");
  EXPECT_EQ(debug_form(maybe_schedule_final_key({true, "enter", " en ", audio, true}, detector)), "Pending(Enter)");
  EXPECT_EQ(detector.calls, 1);
}

}  // namespace
}  // namespace kestro::engine
