/*
 * Checks both directions of the headless records: parse_headless_dictation_request turns request
 * JSON into a HeadlessDictationRequest, and to_json and float_to_json turn report records back
 * into JSON. The parser side covers defaults, null handling and the exact refusal message for each
 * bad input. The read helper turns a parse failure into a non-fatal test failure and returns a
 * default request, so one bad case does not stop the remaining checks. Report output keeps
 * declared member order, while to_sorted gives the byte-ordered form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/headless_records.hpp"

namespace kestro::engine::headless {
namespace {

// On failure the message shows the input and the parser's error; the ternary reads error() only
// when there is one.
HeadlessDictationRequest read(std::string_view text) {
  auto request = parse_headless_dictation_request(text);
  EXPECT_TRUE(request) << text << ": " << (request ? "" : request.error());
  // On failure the default-constructed request lets the calling test keep going after the failure
  // already recorded above.
  return request.value_or(HeadlessDictationRequest{});
}

// Only source is required; every other member must match a default-constructed request's.
TEST(HeadlessDictationRequest, DefaultsAndIgnoredExtras) {
  const auto request = read(R"({"source": {"kind": "microphone", "durationMs": 3000}})");
  HeadlessDictationRequest expected;
  expected.source = MicrophoneSource{3000};
  // Comparing against a default-constructed request with only source set proves the parser's
  // defaults equal the struct's own.
  EXPECT_EQ(request, expected);
  EXPECT_EQ(request.mode, "endpoint-only");
  EXPECT_EQ(request.chunk_ms, 20u);
  EXPECT_EQ(request.trailing_silence_ms, 4000u);
  EXPECT_FALSE(request.system_output);

  // Unknown members are skipped whatever they hold, repeated ones too.
  EXPECT_EQ(read(R"({"comment": 1, "comment": 2, "source": {"kind": "wav", "path": "/a.wav", "extra": [1]}})").source,
            HeadlessAudioSource(WavSource{"/a.wav"}));
}

// Sets every member at once, including values the parser accepts even though later stages refuse
// them.
TEST(HeadlessDictationRequest, ReadsEveryMember) {
  const auto request = read(R"({"source": {"kind": "wav", "path": "x.wav"}, "language": "de", "modelId": "m",
      "mode": "partial", "chunkMs": 0, "trailingSilenceMs": 4294967295, "afterDictationEnabled": true,
      "finalKey": "enter", "systemOutput": true})");
  EXPECT_EQ(request.language, "de");
  EXPECT_EQ(request.model_id, "m");
  EXPECT_EQ(request.mode, "partial");  // refused later, by the runner
  EXPECT_EQ(request.chunk_ms, 0u);     // likewise
  // 4294967295 is the largest u32 and is accepted; one more is refused in the refusal table below.
  EXPECT_EQ(request.trailing_silence_ms, 4294967295u);
  EXPECT_EQ(request.after_dictation_enabled, true);
  EXPECT_EQ(request.final_key, "enter");
  EXPECT_TRUE(request.system_output);

  // Nullable members take an explicit null as absent; an empty path is still a string and is
  // accepted.
  const auto nulls = read(R"({"source": {"kind": "wav", "path": ""}, "language": null, "modelId": null,
      "afterDictationEnabled": null, "finalKey": null, "chunkMs": 5})");
  EXPECT_EQ(nulls.language, std::nullopt);
  EXPECT_EQ(nulls.after_dictation_enabled, std::nullopt);
  EXPECT_EQ(nulls.final_key, std::nullopt);
  EXPECT_EQ(nulls.chunk_ms, 5u);
}

// Each input must be refused, and the message names the path to the faulty member as nested "field
// `x`: " prefixes before the cause.
TEST(HeadlessDictationRequest, RefusalsNameTheMember) {
  // -1 is reported as an integer but -0 as a floating point number; both, like 2^32, are refused
  // for a u32 member. Duplicate known members are refused here, unlike the repeated unknown
  // "comment" accepted earlier.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "invalid type: a sequence, expected struct HeadlessDictationRequest"},
      {R"({})", "missing field `source`"},
      {R"({"source": "wav"})",
       "field `source`: invalid type: a string, expected internally tagged enum HeadlessAudioSource"},
      {R"({"source": {}})", "field `source`: missing field `kind`"},
      {R"({"source": {"kind": "file", "path": "a"}})",
       "field `source`: unknown variant `file`, expected `wav` or `microphone`"},
      {R"({"source": {"kind": "wav"}})", "field `source`: missing field `path`"},
      {R"({"source": {"kind": "microphone"}})", "field `source`: missing field `durationMs`"},
      {R"({"source": {"kind": "microphone", "durationMs": 1.5}})",
       "field `source`: field `durationMs`: invalid type: a floating point number, expected u32"},
      {R"({"source": {"kind": "wav", "path": "a"}, "mode": null})", "field `mode`: invalid type: null, expected a string"},
      {R"({"source": {"kind": "wav", "path": "a"}, "systemOutput": null})",
       "field `systemOutput`: invalid type: null, expected a boolean"},
      {R"({"source": {"kind": "wav", "path": "a"}, "chunkMs": -1})",
       "field `chunkMs`: invalid type: an integer, expected u32"},
      {R"({"source": {"kind": "wav", "path": "a"}, "chunkMs": -0})",
       "field `chunkMs`: invalid type: a floating point number, expected u32"},
      {R"({"source": {"kind": "wav", "path": "a"}, "chunkMs": 4294967296})",
       "field `chunkMs`: invalid type: an integer, expected u32"},
      {R"({"source": {"kind": "wav", "path": "a"}, "trailingSilenceMs": 20.0})",
       "field `trailingSilenceMs`: invalid type: a floating point number, expected u32"},
      {R"({"source": {"kind": "wav", "path": "a"}, "language": 7})",
       "field `language`: invalid type: an integer, expected a string or null"},
      {R"({"source": {"kind": "wav", "path": "a"}, "afterDictationEnabled": "yes"})",
       "field `afterDictationEnabled`: invalid type: a string, expected a boolean or null"},
      {R"({"source": {"kind": "wav", "path": "a"}, "mode": "full", "mode": "full"})", "duplicate field `mode`"},
      {R"({"source": {"kind": "wav", "kind": "wav", "path": "a"}})", "field `source`: duplicate field `kind`"},
  };
  // ASSERT_FALSE ends the test at the first input that parses, so error() is never read from a
  // successful parse.
  for (const auto& [text, expected] : cases) {
    auto request = parse_headless_dictation_request(text);
    ASSERT_FALSE(request) << text;
    EXPECT_EQ(request.error(), expected) << text;
  }
}

// float_to_json writes the shortest text that reads back to the same float. It keeps ".0" on whole
// numbers, uses an exponent for 1e-7, and writes null for NaN and infinity because JSON has no
// such numbers.
TEST(HeadlessRecords, ProbabilityInItsShortestSinglePrecisionForm) {
  const std::pair<float, const char*> cases[] = {
      {0.9f, "0.9"}, {0.1f, "0.1"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {0.123456789f, "0.12345679"},
      {1e-7f, "1e-07"}, {std::nanf(""), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  // The float itself is streamed on failure to show which case broke.
  for (const auto& [value, text] : cases) EXPECT_EQ(float_to_json(value).dump(), text) << value;
}

// A report with every member filled; the exact dump fixes member order and spelling. It also shows
// that the counters left unset, finalKeyPosts and finalKeySuppressions, are still written as 0.
TEST(HeadlessRecords, TheReportInDeclaredAndInByteOrder) {
  HeadlessDictationReport report;
  report.source = WavSource{"/tmp/a.wav"};
  report.language = "en";
  report.mode = "full";
  report.output_mode = HeadlessOutputMode::Capture;
  report.duration_ms = 5000;
  report.transcripts = {"Hello", " world"};
  report.inserted_segments = 2;
  report.final_key_would_posts = 1;
  // The missing probability in the second entry is written as null.
  report.smart_turn = {{1, 0.9f, true, 16000}, {2, std::nullopt, false, 8000}};
  report.events = {DictationStartedEvent{0, 0},
                   TextEvent{1, 1200, 1, "Hello", TextOutcome::Captured},
                   AfterDictationKeyEvent{2, 2500, 1, "enter", KeyOutcome::WouldPost, "modelComplete"},
                   CompletedEvent{3, 5000}};
  // The trace entry is a free-form Json value; in the dump its members come out as atMs,
  // segmentIndex, text, type, not in the order given here.
  report.trace = {Json{{"type", "textProduced"}, {"segmentIndex", 1}, {"text", "Hello"}, {"atMs", 1200}}};
  // Error records are written as kind and message.
  report.errors = {{"decode", "bad segment"}};

  const auto json = to_json(report);
  EXPECT_EQ(json.dump(),
            R"({"source":{"kind":"wav","path":"/tmp/a.wav"},"language":"en","mode":"full","outputMode":"capture",)"
            R"("durationMs":5000,"transcripts":["Hello"," world"],"insertedSegments":2,"finalKeyPosts":0,)"
            R"("finalKeyWouldPosts":1,"finalKeySuppressions":0,)"
            R"("smartTurn":[{"segmentIndex":1,"probability":0.9,"complete":true,"audioSamples":16000},)"
            R"({"segmentIndex":2,"probability":null,"complete":false,"audioSamples":8000}],)"
            R"("events":[{"type":"dictationStarted","sequence":0,"atMs":0},)"
            R"({"type":"text","sequence":1,"atMs":1200,"segmentIndex":1,"text":"Hello","outcome":"captured"},)"
            R"({"type":"afterDictationKey","sequence":2,"atMs":2500,"segmentIndex":1,"key":"enter",)"
            R"("outcome":"wouldPost","reason":"modelComplete"},{"type":"completed","sequence":3,"atMs":5000}],)"
            R"("trace":[{"atMs":1200,"segmentIndex":1,"text":"Hello","type":"textProduced"}],)"
            R"("errors":[{"kind":"decode","message":"bad segment"}]})");
  // The headless host prints the value form: every object's members in byte order.
  EXPECT_EQ(to_sorted(json)["events"][1].dump(),
            R"({"atMs":1200,"outcome":"captured","segmentIndex":1,"sequence":1,"text":"Hello","type":"text"})");
  // A microphone source writes its kind tag first, then durationMs.
  EXPECT_EQ(to_json(HeadlessAudioSource(MicrophoneSource{3000})).dump(), R"({"kind":"microphone","durationMs":3000})");
}

}  // namespace
}  // namespace kestro::engine::headless
