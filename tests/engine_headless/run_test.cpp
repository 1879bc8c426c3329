// Whole diagnostic dictations over WAV files the tests write, through the generated transducer and a
// Smart Turn stand-in answering 0.9, checked against reports worked out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "headless_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kestro::Json;
using kestro::engine::headless::HeadlessDictationReport;
using kestro::engine::headless::HeadlessDictationRequest;
using kestro::engine::headless::run_in;
using kestro::engine::headless::to_json;
using kestro::engine::headless::WavSource;
using kestro::testing::joined;
using kestro::testing::RunRig;
using kestro::testing::silence;
using kestro::testing::tone;
using kestro::testing::WavEncoding;
using kestro::testing::write_wav;

Json report_json(const HeadlessDictationReport& report) { return kestro::to_sorted(to_json(report)); }

// 1 s of silence, 1 s of a 440 Hz tone at amplitude 0.1, 1 s of silence, at 16 kHz.
std::vector<float> silence_tone_silence() { return joined({silence(16000), tone(1.0, 0.1), silence(16000)}); }

HeadlessDictationRequest request_for(const fs::path& wav, const std::string& mode) {
  HeadlessDictationRequest request;
  request.source = WavSource{wav.string()};
  request.mode = mode;
  request.after_dictation_enabled = true;
  request.final_key = "enter";
  return request;
}

// By hand, for silence-tone-silence with chunkMs 20 (320 samples), the key "enter" on and language "en"
// (Smart Turn serves it, so speech ends after 500 ms = 8000 samples of silence):
// - the tone's first chunk (at 1000 ms) starts speech; the segment takes the 160 ms pre-roll (2560
//   samples), the tone (16000) and the 8000 silent samples that end it: 26560 samples, cut when the clock
//   reads 1000 + 1000 + 500 = 2500 ms; its speech ended 500 ms earlier, so the anchor is 2000 ms;
// - the stand-in answers 0.9 > 0.8: the key is due at max(2000 + 4000, 2500 + 500) = 6000 ms, which the
//   clock reaches on the file's remaining silence and the 4000 ms of trailing silence (chunks of 20 ms);
// - durationMs = 3000 ms of file + 4000 ms of silence = 7000.
const char* kKeyEvent =
    R"({"type":"afterDictationKey","atMs":6000,"segmentIndex":1,"key":"enter","outcome":"wouldPost","reason":"modelComplete"})";
const char* kSmartTurn = R"([{"segmentIndex":1,"probability":0.9,"complete":true,"audioSamples":26560}])";

TEST(HeadlessRun, SilenceToneSilenceInEveryEncodingGivesTheReportWorkedOutByHand) {
  for (WavEncoding encoding : {WavEncoding::S16, WavEncoding::U8, WavEncoding::S24, WavEncoding::F32}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    RunRig rig;
    const fs::path wav = rig.root / "speech.wav";
    write_wav(wav, encoding, 1, 16000, silence_tone_silence());

    auto full = run_in(request_for(wav, "full"), {}, rig.context());
    ASSERT_TRUE(full) << full.error();
    Json text_event = Json::parse(
        R"({"type":"text","sequence":1,"atMs":2500,"segmentIndex":1,"text":"hello world","outcome":"captured"})");
    Json key_event = Json::parse(kKeyEvent);
    key_event["sequence"] = 2;
    Json expected_events = Json::array({Json::parse(R"({"type":"dictationStarted","sequence":0,"atMs":0})"),
                                        text_event, key_event,
                                        Json::parse(R"({"type":"completed","sequence":3,"atMs":7000})")});
    const Json report = report_json(*full);
    EXPECT_EQ(report["events"], expected_events);
    EXPECT_EQ(report["smartTurn"], Json::parse(kSmartTurn));
    EXPECT_EQ(report["transcripts"], Json::parse(R"(["hello world"])"));
    EXPECT_EQ(report["durationMs"], 7000);
    EXPECT_EQ(report["insertedSegments"], 1);
    EXPECT_EQ(report["finalKeyPosts"], 0);
    EXPECT_EQ(report["finalKeyWouldPosts"], 1);
    EXPECT_EQ(report["finalKeySuppressions"], 0);
    EXPECT_EQ(report["errors"], Json::array());
    EXPECT_EQ(report["outputMode"], "capture");
    EXPECT_EQ(report["language"], "en");
    EXPECT_EQ(report["mode"], "full");
    EXPECT_EQ(report["source"], Json({{"kind", "wav"}, {"path", wav.string()}}));
    ASSERT_EQ(report["trace"].size(), 4u);
    EXPECT_EQ(report["trace"][1], Json::parse(R"j({"type":"finalKeyDecision","segmentIndex":1,"decision":"Pending(Enter)"})j"));
    EXPECT_EQ(report["trace"][2], Json::parse(R"({"type":"finalKeyScheduled","segmentIndex":1,"kind":"modelComplete",
                                                  "anchorMs":2000,"deadlineMs":6000})"));
    EXPECT_TRUE(rig.keys.log().empty()) << "nothing is typed or pressed without system output";
  }
}

TEST(HeadlessRun, EndpointOnlyRecognisesNothingAndStillDecidesTheKey) {
  RunRig rig;
  const fs::path wav = rig.root / "speech.wav";
  write_wav(wav, WavEncoding::S16, 1, 16000, silence_tone_silence());
  fs::remove_all(rig.root / kestro::testing::kTransducerId);  // no model is needed, nor looked for

  auto result = run_in(request_for(wav, "endpoint-only"), {}, rig.context());
  ASSERT_TRUE(result) << result.error();
  const Json report = report_json(*result);
  // The same segment and key as in mode "full", without a text event.
  Json key_event = Json::parse(kKeyEvent);
  key_event["sequence"] = 1;
  EXPECT_EQ(report["events"], Json::array({Json::parse(R"({"type":"dictationStarted","sequence":0,"atMs":0})"),
                                           key_event,
                                           Json::parse(R"({"type":"completed","sequence":2,"atMs":7000})")}));
  EXPECT_EQ(report["transcripts"], Json::array());
  EXPECT_EQ(report["smartTurn"], Json::parse(kSmartTurn));
  EXPECT_EQ(report["insertedSegments"], 1);
  EXPECT_EQ(report["finalKeyWouldPosts"], 1);
  EXPECT_EQ(report["mode"], "endpoint-only");
}

TEST(HeadlessRun, StereoFileAt44100HzIsDownmixedAndCutWhereTheRateChanges) {
  RunRig rig;
  // Left: 0.5 s silence, 1 s tone at 0.2, 0.51 s silence; right: silent. Mono: the tone at 0.1.
  const std::vector<float> left = joined({silence(22050), kestro::testing::sine(44100, 440.0 * 16000 / 44100, 0.2),
                                          silence(22491)});
  std::vector<float> interleaved;
  for (float sample : left) interleaved.insert(interleaved.end(), {sample, 0.0f});
  const fs::path wav = rig.root / "stereo.wav";
  write_wav(wav, WavEncoding::S16, 2, 44100, interleaved);

  HeadlessDictationRequest request = request_for(wav, "full");
  request.after_dictation_enabled = false;
  auto result = run_in(request, {}, rig.context());
  ASSERT_TRUE(result) << result.error();
  const Json report = report_json(*result);
  // 88641 frames in chunks of 882 (20 ms): 100 whole chunks and one of 441 frames (10 ms), so the file
  // counts 2010 ms; plus 4000 ms of silence.
  EXPECT_EQ(report["durationMs"], 6010);
  // With the key off speech ends after 650 ms of silence, more than the file's 510 ms: the segment is
  // still open when the 16 kHz silence arrives, and the change of rate cuts it with the first silence
  // chunk, when the clock reads 2010 + 20 = 2030 ms.
  EXPECT_EQ(report["events"][1],
            Json::parse(R"({"type":"text","sequence":1,"atMs":2030,"segmentIndex":1,"text":"hello world","outcome":"captured"})"));
  EXPECT_EQ(report["events"].size(), 3u);
  EXPECT_EQ(report["transcripts"], Json::parse(R"(["hello world"])"));
  EXPECT_EQ(report["smartTurn"], Json::array()) << "a cut segment gets no end-of-turn decision";
  EXPECT_EQ(report["finalKeySuppressions"], 0);
}

TEST(HeadlessRun, SystemOutputTypesAndPressesTheKeyOrReportsTheMissingTrust) {
  // A short file, since system output feeds it in real time: 0.3 s silence, 0.5 s tone, 0.6 s silence.
  const auto samples = joined({silence(4800), tone(0.5, 0.1), silence(9600)});
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    RunRig rig;
    rig.accessibility.trusted = trusted;
    const fs::path wav = rig.root / "short.wav";
    write_wav(wav, WavEncoding::S16, 1, 16000, samples);
    HeadlessDictationRequest request = request_for(wav, "full");
    request.system_output = true;
    // The key's deadline needs the silence; a refused segment does not.
    request.trailing_silence_ms = trusted ? 3800 : 0;
    auto result = run_in(request, {}, rig.context());
    ASSERT_TRUE(result) << result.error();
    const Json report = report_json(*result);
    EXPECT_EQ(report["outputMode"], "system");
    EXPECT_EQ(report["finalKeyWouldPosts"], 0);
    if (trusted) {
      EXPECT_EQ(report["transcripts"], Json::parse(R"(["hello world"])"));
      EXPECT_EQ(report["events"][1]["outcome"], "inserted");
      // Segment cut at 300 + 500 + 500 = 1300 ms, speech ended at 800 ms: the key is due at 4800 ms,
      // within the 1400 + 3800 = 5200 ms of audio.
      EXPECT_EQ(report["events"][2], Json::parse(R"({"type":"afterDictationKey","sequence":2,"atMs":4800,
          "segmentIndex":1,"key":"enter","outcome":"posted","reason":"modelComplete"})"));
      EXPECT_EQ(report["finalKeyPosts"], 1);
      EXPECT_NE(std::find(rig.keys.log().begin(), rig.keys.log().end(), "down 36"), rig.keys.log().end())
          << "the Return key was pressed";
      EXPECT_EQ(report["errors"], Json::array());
    } else {
      EXPECT_EQ(report["transcripts"], Json::array());
      EXPECT_EQ(report["errors"], Json::parse(R"([{"kind":"ax","message":"accessibility permission not granted"}])"));
      EXPECT_EQ(report["insertedSegments"], 0);
      EXPECT_EQ(report["events"].size(), 2u) << "only the start and the end";
      EXPECT_TRUE(rig.keys.log().empty());
    }
  }
}

TEST(HeadlessRun, RefusalsBeforeTheLoop) {
  RunRig rig;
  const fs::path wav = rig.root / "speech.wav";
  write_wav(wav, WavEncoding::S16, 1, 16000, silence_tone_silence());
  kestro::testing::write_file(rig.root / "notes.wav", "these are not samples");
  fs::remove_all(rig.root / kestro::testing::kTransducerId);
  kestro::testing::install_transducer(rig.root.path(), "parakeet-tdt-1.1b-int8");

  struct Case {
    std::string name;
    HeadlessDictationRequest request;
    std::string error;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, auto change, std::string error) {
    HeadlessDictationRequest request = request_for(wav, "endpoint-only");
    change(request);
    cases.push_back({std::move(name), std::move(request), std::move(error)});
  };
  add("mode", [](auto& r) { r.mode = "partial"; }, "mode must be full or endpoint-only");
  add("mode before the file", [&](auto& r) { r.mode = ""; r.source = WavSource{(rig.root / "absent.wav").string()}; },
      "mode must be full or endpoint-only");
  add("chunkMs", [](auto& r) { r.chunk_ms = 0; }, "chunkMs must be greater than zero");
  add("missing file", [&](auto& r) { r.source = WavSource{(rig.root / "absent.wav").string()}; },
      "open WAV " + (rig.root / "absent.wav").string() + ": System error : No such file or directory.");
  add("not a WAV file", [&](auto& r) { r.source = WavSource{(rig.root / "notes.wav").string()}; },
      "open WAV " + (rig.root / "notes.wav").string() + ": Format not recognised.");
  add("no compatible model",
      [](auto& r) {
        r.mode = "full";
        r.language = "de";
        r.model_id = "parakeet-tdt-1.1b-int8";  // installed, English only
      },
      "no compatible speech model selected");
  add("model not installed",
      [](auto& r) {
        r.mode = "full";
        r.language = "de";  // the installed model does not serve it, and the first choice is not installed
      },
      "de requires Parakeet TDT 0.6b v3; download it in Settings");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_in(c.request, {}, rig.context());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
