// The runner's pieces on their own: the recording detector, the poster, and the runtime's events from
// the loop's trace records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "headless_fixture.hpp"

namespace {

using kestro::Json;
using kestro::engine::CompletionDetector;
using kestro::engine::CompletionDetectorError;
using kestro::engine::CompletionResult;
using kestro::engine::FinalKey;
using kestro::engine::FinalKeyPostError;
using kestro::engine::NamedFinalKey;
using kestro::engine::headless::HeadlessPoster;
using kestro::engine::headless::RunLists;
using kestro::engine::headless::TraceDetector;
using kestro::engine::headless::to_json;

// Answers from a script, one per call.
class ScriptedDetector final : public CompletionDetector {
 public:
  // Takes the whole script up front; each detect_completion call returns the next answer whatever
  // audio is passed in.
  explicit ScriptedDetector(std::vector<std::expected<CompletionResult, CompletionDetectorError>> answers)
      : answers_(std::move(answers)) {}
  std::expected<CompletionResult, CompletionDetectorError> detect_completion(std::span<const float>) override {
    // vector::at throws std::out_of_range once the script is used up, so a test that asks more
    // often than it scripted fails loudly instead of reading past the end.
    return answers_.at(calls_++);
  }

 private:
  std::vector<std::expected<CompletionResult, CompletionDetectorError>> answers_;
  // Index of the next answer, advanced after each read.
  std::size_t calls_ = 0;
};

// Three calls share one recording list: a result, an error and a NaN result, with audio of 1234,
// 10 and 99 samples. The test checks what reaches the list and how each entry is numbered.
TEST(TraceDetector, RecordsResultsInTheirOwnOrderAndPassesErrorsUnrecorded) {
  RunLists lists = RunLists::create();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // TraceDetector forwards each call to the scripted detector and appends what comes back to
  // lists.smart_turn, the list read back below.
  TraceDetector detector(std::make_shared<ScriptedDetector>(std::vector<std::expected<CompletionResult, CompletionDetectorError>>{
                             CompletionResult{0.25f, false}, std::unexpected(CompletionDetectorError::ModelUnavailable),
                             CompletionResult{nan, true}}),
                         lists.smart_turn);
  // All-zero samples are enough because the scripted detector never looks at them; only their
  // count shows up, as audioSamples.
  const std::vector<float> audio(1234, 0.0f);
  EXPECT_EQ(detector.detect_completion(audio)->probability, 0.25f);
  // The error is handed back to the caller unchanged, and this 10-sample length never appears in
  // the list.
  EXPECT_EQ(detector.detect_completion(std::span(audio).first(10)).error(), CompletionDetectorError::ModelUnavailable);
  EXPECT_TRUE(detector.detect_completion(std::span(audio).first(99))->complete);
  std::vector<Json> entries;
  // The temporary returned by lock() lasts only to the end of this statement; const auto copies
  // the list out, so the loop below reads the copy.
  const auto recorded = **lists.smart_turn->lock();
  // to_sorted puts each object's members in byte order, so the comparison does not depend on the
  // order to_json writes them; the NaN probability comes out as null.
  for (const auto& entry : recorded) entries.push_back(kestro::to_sorted(to_json(entry)));
  // The failed inference takes no number: the second entry is the third call.
  EXPECT_EQ(Json(entries), Json::parse(R"([{"segmentIndex":1,"probability":0.25,"complete":false,"audioSamples":1234},
                                           {"segmentIndex":2,"probability":null,"complete":true,"audioSamples":99}])"));
}

// Each row sets whether output goes to the system, the accessibility flags and whether the key
// sink can make events, then gives the expected error and whether a key is pressed.
TEST(HeadlessPoster, OnlySystemOutputPressesAndChecksTheSystem) {
  struct Case {
    const char* name;
    bool system_output;
    bool trusted;
    bool secure_input;
    bool sink_works;
    std::optional<FinalKeyPostError> error;
    bool pressed;
  };
  // The capture row sets secure input and a broken sink yet still succeeds without a press, which
  // shows the capture path consults neither accessibility nor the sink.
  for (const Case& c : {Case{"capture", false, false, true, false, std::nullopt, false},
                        Case{"system", true, true, false, true, std::nullopt, true},
                        Case{"untrusted", true, false, false, true, FinalKeyPostError::AccessibilityDenied, false},
                        Case{"secure input", true, true, true, true, FinalKeyPostError::SecureInput, false},
                        Case{"no event source", true, true, false, false, FinalKeyPostError::NativeFailure, false}}) {
    // Names the failing row in gtest output.
    SCOPED_TRACE(c.name);
    kestro::platform::FixedAccessibility accessibility;
    accessibility.trusted = c.trusted;
    accessibility.secure_input = c.secure_input;
    kestro::platform::RecordingKeySink sink;
    sink.source_available = c.sink_works;
    HeadlessPoster poster(c.system_output, accessibility, sink);
    auto result = poster.post_final_key(FinalKey(NamedFinalKey::Tab));
    // Success is expected exactly when the row names no error.
    EXPECT_EQ(result.has_value(), !c.error);
    if (c.error) EXPECT_EQ(result.error(), *c.error);
    // A press means the sink recorded at least one event.
    EXPECT_EQ(!sink.events().empty(), c.pressed);
  }
}

// Feeds three trace records and one error straight into the runtime. It then checks which records
// become events in lists.events, how they are numbered, and what lands in the trace and error
// lists.
TEST(HeadlessRuntime, TraceRecordsBecomeEventsNumberedAfterTheStart) {
  kestro::platform::FixedAccessibility accessibility;
  kestro::platform::RecordingKeySink sink;
  RunLists lists = RunLists::create();
  kestro::engine::headless::HeadlessRunConfig config;
  config.language = "en";
  kestro::engine::headless::HeadlessStreamingRuntime runtime(
      config, lists, std::make_shared<ScriptedDetector>(std::vector<std::expected<CompletionResult, CompletionDetectorError>>{}),
      accessibility, sink);
  // Segment 2, anchor at 1000 ms, deadline at 5000 ms, key shift-enter; the same record is used
  // for the scheduled and the emitted trace.
  kestro::engine::PendingFinalKey pending{2, 1000, 5000, FinalKey(NamedFinalKey::ShiftEnter)};
  runtime.record_trace(kestro::engine::StreamingTraceEvent::text_produced(2, " hi", 1500));
  // A scheduled key gives no event of its own; only the emitted record below turns into
  // afterDictationKey.
  runtime.record_trace(kestro::engine::StreamingTraceEvent::final_key_scheduled(pending));
  runtime.record_trace(kestro::engine::StreamingTraceEvent::final_key_emitted(
      pending, kestro::engine::FinalKeyOutcome::from_post(pending.key, std::unexpected(FinalKeyPostError::SecureInput)), 5000));
  // Goes to lists.errors, not to the event list.
  runtime.emit_error(kestro::engine::EngineError::secure_input());
  std::vector<Json> events;
  const auto recorded = **lists.events->lock();
  for (const auto& event : recorded) events.push_back(kestro::to_sorted(to_json(event)));
  // dictationStarted takes sequence 0 at 0 ms, so the text gets 1 and the suppressed key gets 2.
  // The key event carries the emit time of 5000 ms and the SecureInput post error as its reason.
  EXPECT_EQ(Json(events), Json::parse(R"([
      {"type":"dictationStarted","sequence":0,"atMs":0},
      {"type":"text","sequence":1,"atMs":1500,"segmentIndex":2,"text":" hi","outcome":"captured"},
      {"type":"afterDictationKey","sequence":2,"atMs":5000,"segmentIndex":2,"key":"shift-enter",
       "outcome":"suppressed","reason":"SecureInput"}])"));
  EXPECT_EQ(lists.trace->lock().value()->size(), 3u) << "every record is kept, also those without an event";
  EXPECT_EQ(kestro::to_sorted(to_json(lists.errors->lock().value()->front())),
            Json::parse(R"({"kind":"secure-input","message":"secure input is enabled"})"));
  // The text was captured, not inserted, so there is no latest inserted text.
  EXPECT_EQ(runtime.latest_inserted_text(), std::nullopt);
  EXPECT_EQ(runtime.detector_name(), "HeadlessTraceDetector");
  EXPECT_EQ(runtime.session_id(), 1u);
}

// Runs a whole WAV through the headless runner, with speech lasting to the very end of the file.
TEST(HeadlessRun, WithoutTrailingSilenceTheLastSegmentIsFlushedWithoutADecision) {
  kestro::testing::RunRig rig;
  const auto wav = rig.root / "cut.wav";
  // Mono at 16 kHz: 16000 samples of silence are 1000 ms, and the tone brings the total to the
  // 2000 ms checked below.
  kestro::testing::write_wav(wav, kestro::testing::WavEncoding::S16, 1, 16000,
                             kestro::testing::joined({kestro::testing::silence(16000), kestro::testing::tone(1.0, 0.1)}));
  kestro::engine::headless::HeadlessDictationRequest request;
  request.source = kestro::engine::headless::WavSource{wav.string()};
  request.mode = "full";
  // 0 replaces the 4000 ms default, so no silence follows the file and the speech is still open
  // when the input ends.
  request.trailing_silence_ms = 0;
  request.after_dictation_enabled = true;
  // The empty braces pass a default-constructed second argument; rig.context() supplies the
  // fixture's pieces.
  auto result = kestro::engine::headless::run_in(request, {}, rig.context());
  ASSERT_TRUE(result) << result.error();
  const Json report = kestro::to_sorted(to_json(*result));
  // The speech is still open when the channel closes at 2000 ms; the flush types it and decides nothing.
  EXPECT_EQ(report["durationMs"], 2000);
  EXPECT_EQ(report["transcripts"], Json::parse(R"(["hello world"])"));
  // The text event carries the flush time, the same 2000 ms as completion.
  EXPECT_EQ(report["events"][1]["atMs"], 2000);
  EXPECT_EQ(report["events"][2], Json::parse(R"({"type":"completed","sequence":2,"atMs":2000})"));
  // Flushing without a decision means the detector is never asked, so nothing is recorded for
  // smart turn. Although after-dictation is enabled, no key is suppressed either.
  EXPECT_EQ(report["smartTurn"], Json::array());
  EXPECT_EQ(report["finalKeySuppressions"], 0);
}

}  // namespace
