#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/streaming.hpp"

namespace kestro::engine {
namespace {

// Every scripted chunk is 10 ms, which is 480 samples at this rate.
constexpr std::uint32_t kRate = 48000;

// Returns the same answer for every turn and records each turn's length, so tests can tell whether
// the detector ran and how much audio it got.
class ScriptedDetector final : public CompletionDetector {
 public:
  std::expected<CompletionResult, CompletionDetectorError> answer = CompletionResult{0.9f, true};
  std::vector<std::size_t> turn_lengths;

  std::expected<CompletionResult, CompletionDetectorError> detect_completion(std::span<const float> turn) override {
    turn_lengths.push_back(turn.size());
    return answer;
  }
};

// While error is set, every post fails and nothing is recorded, so posted holds only the keys that
// were accepted.
class RecordingPoster final : public FinalKeyPoster {
 public:
  std::optional<FinalKeyPostError> error;
  std::vector<FinalKey> posted;

  FinalKeyPostResult post_final_key(const FinalKey& key) override {
    if (error) return std::unexpected(*error);
    posted.push_back(key);
    return {};
  }
};

// Records, for each decode_insert_segment call, the segment's sample count, the separator flag
// passed in and whether the segment ended by silence.
struct Decoded {
  std::size_t samples;
  bool needs_separator;
  bool ended_by_silence;
};

// The key is enabled with "enter" by default, so every test schedules the key unless it turns that
// off.
class FakeRuntime final : public StreamingRuntime {
 public:
  std::string language = "en";
  settings::AfterDictationKeySettings key{true, "enter", std::nullopt, {}};
  CaptureReport report;
  ScriptedDetector detector;
  RecordingPoster poster;
  // Answers of decode_insert_segment, one per segment; past their end every segment is typed.
  std::vector<EngineResult<SegmentOutcome>> answers;
  std::vector<Decoded> decoded;
  std::vector<EngineError> errors;
  std::vector<StreamingTraceEvent> traces;

  // Shows up as session_id=7 in the loop's log lines.
  std::uint64_t session_id() const override { return 7; }
  std::string dictation_language() const override { return language; }
  settings::AfterDictationKeySettings after_dictation_key() const override { return key; }
  CaptureReport capture_report() const override { return report; }
  std::string detector_name() const override { return "ScriptedDetector"; }
  CompletionDetector& completion_detector() override { return detector; }
  FinalKeyPoster& final_key_poster() override { return poster; }
  EngineResult<SegmentOutcome> decode_insert_segment(const RawSegment& segment, bool needs_separator) override {
    decoded.push_back({segment.samples.size(), needs_separator, segment.ended_by_silence});
    // decoded has already grown by this call, so decoded.size() - 1 is this segment's zero-based
    // index into answers.
    if (decoded.size() <= answers.size()) return answers[decoded.size() - 1];
    return SegmentOutcome::Typed;
  }
  void emit_error(const EngineError& error) override { errors.push_back(error); }
  // Returns "text N", where N is the number of segments decoded so far, so traces can show which
  // segment produced the text.
  std::optional<std::string> latest_inserted_text() override { return "text " + std::to_string(decoded.size()); }
  void record_trace(StreamingTraceEvent event) override { traces.push_back(std::move(event)); }
};

// Audio as (milliseconds, voiced) spans, sent in 10 ms chunks.
struct Span {
  std::uint64_t ms;
  bool voiced;
};

struct Run {
  SessionSummary summary;
  std::vector<std::string> lines;
};

// Only "en" counts as a served language here. The worker owns the receiver, and the loop runs
// until the sender is reset. When the queue is full, try_send hands the chunk back and it is
// retried after a yield, so no audio is lost and the order is kept. Joining the worker before
// returning ensures that run.summary and the runtime's records are complete.
Run run_script(FakeRuntime& runtime, const std::vector<Span>& script) {
  auto [sender, receiver] = make_audio_queue();
  Run run;
  StreamingEnvironment environment{[&](std::string_view line) { run.lines.emplace_back(line); },
                                   [](std::string_view language) { return language == "en"; }};
  std::thread worker([&, receiver = std::move(receiver)]() mutable {
    run.summary = run_streaming_loop(runtime, receiver, environment);
  });
  for (const auto& span : script) {
    for (std::uint64_t t = 0; t < span.ms; t += 10) {
      AudioChunk chunk{std::vector<float>(kRate / 100, 0.0f), kRate};
      if (span.voiced) {
        // Voiced chunks alternate between +0.2 and -0.2. Unvoiced chunks stay all zeros.
        for (std::size_t i = 0; i < chunk.samples.size(); ++i) chunk.samples[i] = i % 2 ? 0.2f : -0.2f;
      }
      while (auto refused = sender.try_send(std::move(chunk))) {
        chunk = std::move(refused->second);
        std::this_thread::yield();
      }
    }
  }
  sender.reset();
  worker.join();
  return run;
}

// Counts the lines that contain part anywhere, not just lines that start with it.
std::size_t count_lines(const Run& run, std::string_view part) {
  return static_cast<std::size_t>(
      std::count_if(run.lines.begin(), run.lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
}

// at("type") throws if a trace has no type field, so a malformed trace fails the test instead of
// being skipped.
std::vector<std::string> trace_types(const FakeRuntime& runtime) {
  std::vector<std::string> types;
  for (const auto& t : runtime.traces) types.push_back(t.value.at("type").get<std::string>());
  return types;
}

// Speech runs from 200 to 1200 ms. With "en" and the key enabled, the end silence is 500 ms, so
// the segment ends at 1700. The key is anchored at the end of speech, 1200, and falls due 4000 ms
// later at 5200, still in silence. The second burst (5300–5600) ends at 6100 and is also complete,
// but its deadline of 10100 falls after the stop at 6300.
TEST(StreamingLoop, AKeyIsScheduledAfterSilenceAndPostedAtItsDeadline) {
  FakeRuntime runtime;
  // 1 s speech ending at 1200 ms; the segment ends by silence at 1700 ms (anchor 1200, deadline 5200).
  auto run = run_script(runtime, {{200, false}, {1000, true}, {4100, false}, {300, true}, {700, false}});
  ASSERT_EQ(runtime.decoded.size(), 2u);
  EXPECT_FALSE(runtime.decoded[0].needs_separator);
  // The text after a pressed key starts without a space.
  EXPECT_FALSE(runtime.decoded[1].needs_separator);
  ASSERT_EQ(runtime.poster.posted.size(), 1u);
  EXPECT_EQ(runtime.poster.posted[0].identifier(), "enter");
  EXPECT_EQ(run.summary.final_key_posts, 1u);
  EXPECT_EQ(run.summary.inserted_segments, 2u);
  // The second segment is also complete; its key is still pending at the stop.
  EXPECT_EQ(run.summary.final_key_suppressions, 1u);

  ASSERT_GE(runtime.traces.size(), 4u);
  EXPECT_EQ(runtime.traces[0].value, (Json{{"type", "textProduced"}, {"segmentIndex", 1}, {"text", "text 1"}, {"atMs", 1700}}));
  EXPECT_EQ(runtime.traces[1].value,
            (Json{{"type", "finalKeyDecision"}, {"segmentIndex", 1}, {"decision", "Pending(Enter)"}}));
  EXPECT_EQ(runtime.traces[2].value, (Json{{"type", "finalKeyScheduled"},
                                           {"segmentIndex", 1},
                                           {"kind", "modelComplete"},
                                           {"anchorMs", 1200},
                                           {"deadlineMs", 5200}}));
  EXPECT_EQ(runtime.traces[3].value, (Json{{"type", "finalKeyEmitted"},
                                           {"segmentIndex", 1},
                                           {"key", "enter"},
                                           {"kind", "modelComplete"},
                                           {"emitted", true},
                                           {"suppression", nullptr},
                                           {"atMs", 5200}}));
  // Posting the single key writes two native_post lines.
  EXPECT_EQ(count_lines(run, "event=native_post"), 2u);
  EXPECT_EQ(count_lines(run, "status=elapsed"), 1u);
  EXPECT_EQ(count_lines(run, "reason=Stopped"), 1u);
  EXPECT_EQ(count_lines(run, "event=detector_selection session_id=7 detector=ScriptedDetector"), 1u);
  EXPECT_EQ(count_lines(run, "event=stop_summary session_id=7 inserted_segments=2 final_key_posts=1"), 1u);
}

// The segment ends at 1500 with a key pending. 300 ms of speech at 2000 first starts and then
// confirms a resume candidate, and the confirmation cancels the key. The 100 ms tail is too short
// to end by silence, so the stop flushes that speech and the detector is called only once.
TEST(StreamingLoop, ConfirmedSpeechCancelsThePendingKey) {
  FakeRuntime runtime;
  auto run = run_script(runtime, {{1000, true}, {1000, false}, {300, true}, {100, false}});
  EXPECT_TRUE(runtime.poster.posted.empty());
  EXPECT_EQ(count_lines(run, "status=cancelled reason=ResumedSpeech"), 1u);
  EXPECT_EQ(count_lines(run, "event=final_key_resume_candidate"), 2u);  // started, confirmed
  EXPECT_EQ(run.summary.final_key_suppressions, 1u);
  ASSERT_EQ(runtime.decoded.size(), 2u);
  // The speech that resumed continues the text with a space; flushed at the stop, it gets no decision.
  EXPECT_TRUE(runtime.decoded[1].needs_separator);
  EXPECT_FALSE(runtime.decoded[1].ended_by_silence);
  EXPECT_EQ(runtime.detector.turn_lengths.size(), 1u);
}

// The segment ends by silence at 1500, giving a deadline of 5000. The stop at 2000 comes first, so
// the key is cancelled with reason Stopped and counts as a suppression, not a post.
TEST(StreamingLoop, AKeyPendingAtTheStopIsCountedAndNeverPressed) {
  FakeRuntime runtime;
  auto run = run_script(runtime, {{1000, true}, {1000, false}});
  EXPECT_TRUE(runtime.poster.posted.empty());
  EXPECT_EQ(run.summary.final_key_suppressions, 1u);
  EXPECT_EQ(run.summary.final_key_posts, 0u);
  EXPECT_EQ(count_lines(run, "status=cancelled reason=Stopped"), 1u);
}

// The burst runs from 4950 to 5050. It is rejected once 180 ms of silence follows it, which
// happens in the chunk ending at 5050 + 180 = 5230, and that is when the held key is emitted.
TEST(StreamingLoop, AnUnconfirmedStartHoldsTheKeyUntilItIsRejected) {
  FakeRuntime runtime;
  // The deadline (5000) falls inside a 100 ms burst; the key is pressed by the chunk that rejects it.
  auto run = run_script(runtime, {{1000, true}, {3950, false}, {100, true}, {400, false}});
  ASSERT_EQ(runtime.poster.posted.size(), 1u);
  EXPECT_EQ(runtime.traces.back().value.at("atMs"), 5230);
  EXPECT_EQ(count_lines(run, "status=rejected"), 1u);
}

// The trailing silence is 500 ms (24000 samples at 48 kHz) only for a served language with the key
// enabled, and 650 ms (31200) otherwise. Speech starts at 0, so there is no pre-roll and each
// segment is 48000 speech samples plus the trailing silence.
TEST(StreamingLoop, EndSilenceIs500MillisecondsOnlyWithTheKeyForAServedLanguage) {
  struct Case {
    std::string language;
    bool enabled;
    std::uint64_t trailing;
  };
  const Case cases[] = {{"en", true, 24000}, {"xx", true, 31200}, {"en", false, 31200}};
  for (const auto& c : cases) {
    FakeRuntime runtime;
    runtime.language = c.language;
    runtime.key.enabled = c.enabled;
    run_script(runtime, {{1000, true}, {1000, false}});
    ASSERT_EQ(runtime.decoded.size(), 1u) << c.language;
    EXPECT_EQ(runtime.decoded[0].samples, 48000 + c.trailing) << c.language << c.enabled;
    EXPECT_TRUE(runtime.decoded[0].ended_by_silence);
  }
}

// The three segments answer error, NothingTyped and Typed in that order. Only the third inserts
// text, so only it produces textProduced and finalKeyDecision traces. The failure is passed to
// emit_error and kept as last_error, and the loop goes on to the next segment.
TEST(StreamingLoop, FailedSegmentsAreReportedAndTheSessionGoesOn) {
  FakeRuntime runtime;
  runtime.key.enabled = false;
  runtime.answers = {std::unexpected(EngineError::decode("model crashed")), SegmentOutcome::NothingTyped,
                     SegmentOutcome::Typed};
  auto run = run_script(runtime, {{500, true}, {700, false}, {500, true}, {700, false}, {500, true}, {700, false}});
  ASSERT_EQ(runtime.decoded.size(), 3u);
  EXPECT_EQ(runtime.errors, std::vector<EngineError>{EngineError::decode("model crashed")});
  EXPECT_EQ(run.summary.last_error, (SegmentErrorReport{"decode", "model crashed"}));
  EXPECT_EQ(run.summary.inserted_segments, 1u);
  // Neither a failed nor an empty segment changes the separator flag.
  EXPECT_FALSE(runtime.decoded[2].needs_separator);
  EXPECT_EQ(run.summary.final_key_suppressions, 1u);  // Disabled
  EXPECT_EQ(trace_types(runtime), (std::vector<std::string>{"textProduced", "finalKeyDecision"}));
}

// At 48 kHz the 12 s limit (576000 samples) cuts the speech without an end silence, and the cut
// segment gets no decision. The 1 s remainder ends by silence and is judged with the audio of both
// segments, trimmed to kTurnAudioLimit.
TEST(StreamingLoop, ACutAt12SecondsGetsNoDecision) {
  FakeRuntime runtime;
  auto run = run_script(runtime, {{13000, true}, {700, false}});
  ASSERT_EQ(runtime.decoded.size(), 2u);
  EXPECT_FALSE(runtime.decoded[0].ended_by_silence);
  EXPECT_TRUE(runtime.decoded[1].needs_separator);
  EXPECT_TRUE(runtime.decoded[1].ended_by_silence);
  // Only the second segment was judged, with the turn audio of both (capped at 8 s).
  ASSERT_EQ(runtime.detector.turn_lengths.size(), 1u);
  EXPECT_EQ(runtime.detector.turn_lengths[0], kTurnAudioLimit);
  EXPECT_EQ(run.summary.inserted_segments, 2u);
}

// A single dropped chunk in the capture report suppresses the key before the detector is asked.
// When the poster refuses, traces[3] is the emission trace with emitted false and the refusal
// named. Because no key was pressed, the next segment still gets a leading space.
TEST(StreamingLoop, ADirtyCaptureOrAFailedPostSuppressesTheKey) {
  FakeRuntime dirty;
  dirty.report.dropped_chunks = 1;
  auto dirty_run = run_script(dirty, {{1000, true}, {6000, false}});
  EXPECT_TRUE(dirty.poster.posted.empty());
  EXPECT_TRUE(dirty.detector.turn_lengths.empty());
  EXPECT_EQ(dirty.traces[1].value.at("decision"), "Suppressed(AudioIntegrity)");
  EXPECT_EQ(dirty_run.summary.final_key_suppressions, 1u);

  FakeRuntime refused;
  refused.poster.error = FinalKeyPostError::AccessibilityDenied;
  auto refused_run = run_script(refused, {{1000, true}, {6000, false}, {500, true}, {100, false}});
  EXPECT_EQ(refused.traces[3].value.at("suppression"), "AccessibilityDenied");
  EXPECT_EQ(refused.traces[3].value.at("emitted"), false);
  EXPECT_EQ(refused_run.summary.final_key_suppressions, 1u);
  EXPECT_EQ(refused_run.summary.final_key_posts, 0u);
  ASSERT_EQ(refused.decoded.size(), 2u);
  EXPECT_TRUE(refused.decoded[1].needs_separator);
}

// The counts match 16000 samples per second: the first turn is 1 s of speech plus 500 ms of
// silence, so 1.5 s × 16000 = 24000. Only 100 ms of the 600 ms pause is left after the first
// segment ends, so that is the pre-roll of the second segment: (0.1 + 1 + 0.5) s × 16000 = 25600.
// An incomplete answer keeps the first turn's audio, so the second turn is 24000 + 25600.
TEST(StreamingLoop, IncompleteTurnsKeepTheirAudio) {
  FakeRuntime runtime;
  runtime.detector.answer = CompletionResult{0.5f, false};
  run_script(runtime, {{1000, true}, {600, false}, {1000, true}, {600, false}});
  ASSERT_EQ(runtime.detector.turn_lengths.size(), 2u);
  // 1.5 s, then the next segment with its 100 ms pre-roll added to it.
  EXPECT_EQ(runtime.detector.turn_lengths[0], 24000u);
  EXPECT_EQ(runtime.detector.turn_lengths[1], 24000u + 25600u);
  EXPECT_TRUE(runtime.decoded[1].needs_separator);
}

// With the clock at 3000 ms, the segment is 1 s at 48 kHz, including 24000 samples (500 ms) of
// trailing silence. The NaN sample clears the turn audio and the detector is never called. On the
// clean second call, the anchor is 3000 − 500 = 2500, the deadline is 2500 + 4000 = 6500, and the
// index is 2 because the spoiled segment was counted. The detector gets 16000 samples, the whole 1
// s segment.
TEST(HandleSegment, NonFiniteAudioSpoilsTheTurnInsteadOfReachingTheDetector) {
  FakeRuntime runtime;
  StreamingLoopState state;
  state.clock_ms = 3000;
  StreamingEnvironment environment{{}, [](std::string_view) { return true; }};
  RawSegment segment{std::vector<float>(48000, 0.1f), 24000, kRate, true};
  segment.samples[10] = std::nanf("");
  handle_segment(runtime, segment, state, false, environment);
  EXPECT_TRUE(runtime.detector.turn_lengths.empty());
  EXPECT_TRUE(state.turn_audio.empty());
  EXPECT_EQ(runtime.traces.back().value.at("decision"), "Suppressed(AudioIntegrity)");
  // The suppression starts a new turn.
  EXPECT_TRUE(state.turn_audio_integrity);

  segment.samples[10] = 0.1f;
  handle_segment(runtime, segment, state, false, environment);
  ASSERT_TRUE(state.pending.has_value());
  EXPECT_EQ(state.pending->anchor_ms, 2500u);
  EXPECT_EQ(state.pending->deadline_ms, 6500u);
  EXPECT_EQ(state.pending->segment_index, 2u);
  EXPECT_EQ(runtime.detector.turn_lengths, std::vector<std::size_t>{16000});
}

// A true flag adds a leading space unless the text already starts with Unicode white space, such
// as tab, no-break space, ideographic space or line separator. Empty text with a true flag becomes
// a single space. A zero-width space and a non-ASCII letter like é both still get the space.
TEST(SegmentTextForInsert, Separator) {
  struct Case {
    std::string text;
    bool flag;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", true, " hello"},           {"hello", false, "hello"},
      {"\thello", true, "\thello"},        {"\u00a0hello", true, "\u00a0hello"},
      {"\u3000x", true, "\u3000x"},        {"\u2028x", true, "\u2028x"},
      {"", true, " "},                     {"", false, ""},
      {"\u200bx", true, " \u200bx"},  // zero-width space is not white space
      {"é", true, " é"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_text_for_insert(c.text, c.flag), c.expected) << c.text;
}

}  // namespace
}  // namespace kestro::engine
