#pragma once
// The diagnostic dictation runner: the streaming loop of a desktop session, fed from a WAV file or a timed
// microphone capture followed by silence, with a runtime that records transcripts, events, trace records
// and errors for the report instead of announcing them. Text is typed and keys are pressed only when the
// request asks for system output. The runner never touches the engine phase or the application handle, so
// it may run while the desktop application dictates.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/poison_lock.hpp"
#include "app/result.hpp"
#include "engine/after_dictation.hpp"
#include "engine/asr.hpp"
#include "engine/headless_audio.hpp"
#include "engine/headless_records.hpp"
#include "engine/streaming.hpp"
#include "platform/accessibility.hpp"
#include "platform/key_sink.hpp"
#include "settings/settings.hpp"

namespace kestro::engine::headless {

inline constexpr std::uint64_t kHeadlessSessionId = 1;
inline constexpr const char* kHeadlessDetectorName = "HeadlessTraceDetector";

template <class T>
using SharedList = std::shared_ptr<PoisonLock<std::vector<T>>>;

// The run's lists, shared between the runtime, the detector and the final assembly. A poisoned list stops
// the process with its own text.
struct RunLists {
  SharedList<std::string> transcripts;
  SharedList<HeadlessDictationEvent> events;  // starts with "dictationStarted"
  SharedList<SmartTurnInferenceTrace> smart_turn;
  SharedList<Json> trace;
  SharedList<HeadlessError> errors;

  static RunLists create();
};

inline constexpr const char* kTranscriptsPoisoned = "headless transcripts poisoned";
inline constexpr const char* kEventsPoisoned = "headless events poisoned";
inline constexpr const char* kDetectorTracePoisoned = "headless detector trace poisoned";
inline constexpr const char* kTracePoisoned = "headless trace poisoned";
inline constexpr const char* kErrorsPoisoned = "headless errors poisoned";

// Records every inference that gave a result; errors pass through unrecorded.
class TraceDetector final : public CompletionDetector {
 public:
  TraceDetector(std::shared_ptr<CompletionDetector> inner, SharedList<SmartTurnInferenceTrace> smart_turn);
  std::expected<CompletionResult, CompletionDetectorError> detect_completion(std::span<const float> turn_audio) override;

 private:
  std::shared_ptr<CompletionDetector> inner_;
  SharedList<SmartTurnInferenceTrace> smart_turn_;
};

// Without system output every key succeeds unpressed (reported as a would-post).
class HeadlessPoster final : public FinalKeyPoster {
 public:
  HeadlessPoster(bool system_output, platform::Accessibility& accessibility, platform::KeySink& sink)
      : system_output_(system_output), accessibility_(&accessibility), sink_(&sink) {}
  FinalKeyPostResult post_final_key(const FinalKey& key) override;

 private:
  bool system_output_;
  platform::Accessibility* accessibility_;
  platform::KeySink* sink_;
};

// What one run holds fixed from its start.
struct HeadlessRunConfig {
  std::string language;
  settings::AfterDictationKeySettings after_dictation_key;
  std::optional<ResolvedDictationModel> model;  // absent in mode "endpoint-only"
  CaptureReport capture_report;
  bool system_output = false;
};

class HeadlessStreamingRuntime final : public StreamingRuntime {
 public:
  HeadlessStreamingRuntime(HeadlessRunConfig config, RunLists lists, std::shared_ptr<CompletionDetector> detector,
                           platform::Accessibility& accessibility, platform::KeySink& sink,
                           const asr::SherpaFunctions& sherpa = asr::library_functions());

  std::uint64_t session_id() const override { return kHeadlessSessionId; }
  std::string dictation_language() const override { return config_.language; }
  settings::AfterDictationKeySettings after_dictation_key() const override { return config_.after_dictation_key; }
  CaptureReport capture_report() const override { return config_.capture_report; }
  std::string detector_name() const override { return kHeadlessDetectorName; }
  CompletionDetector& completion_detector() override { return detector_; }
  FinalKeyPoster& final_key_poster() override { return poster_; }
  EngineResult<SegmentOutcome> decode_insert_segment(const RawSegment& segment, bool needs_separator) override;
  void emit_error(const EngineError& error) override;
  std::optional<std::string> latest_inserted_text() override;
  void record_trace(StreamingTraceEvent event) override;

 private:
  EngineResult<void> type_text(const std::string& text);

  HeadlessRunConfig config_;
  RunLists lists_;
  RecognizerCache recognizers_;
  TraceDetector detector_;
  HeadlessPoster poster_;
  platform::Accessibility* accessibility_;
  platform::KeySink* sink_;
  const asr::SherpaFunctions* sherpa_;
};

// The end-of-turn detector of a run, for the run's session id and language.
using DetectorFactory = std::function<std::shared_ptr<CompletionDetector>(std::uint64_t session_id,
                                                                          std::string_view language)>;

// What a run reads of the process; `system` gives the real pieces.
struct RunContext {
  std::optional<std::filesystem::path> models_root;
  DetectorFactory make_detector;
  AudioHostFactory audio_host;
  CaptureWindow capture_window;
  platform::Accessibility* accessibility = nullptr;
  platform::KeySink* key_sink = nullptr;
  StreamingEnvironment environment;
  const asr::SherpaFunctions* sherpa = nullptr;

  static RunContext system();
};

inline constexpr const char* kModeInvalid = "mode must be full or endpoint-only";
inline constexpr const char* kNoCompatibleModel = "no compatible speech model selected";
inline constexpr const char* kChunkMsZero = "chunkMs must be greater than zero";
inline constexpr const char* kProducerPanicked = "audio producer panicked";

// The report of the whole audio, or the text of the first failure. Blocks; the loop runs on this thread.
Result<HeadlessDictationReport> run_in(const HeadlessDictationRequest& request, const settings::Settings& settings,
                                       const RunContext& context);
Result<HeadlessDictationReport> run(const HeadlessDictationRequest& request, const settings::Settings& settings);

}  // namespace kestro::engine::headless
