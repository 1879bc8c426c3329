#pragma once
// One dictation session: the capture thread and the streaming worker thread, and the desktop runtime the
// worker runs the streaming loop with. Each finished segment is resampled, recognised, typed into the
// focused application and announced there, and the engine phase moves Recording -> Processing ->
// Recording around it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_handle.hpp"
#include "engine/asr.hpp"
#include "engine/audio.hpp"
#include "engine/smart_turn.hpp"
#include "engine/state.hpp"
#include "engine/streaming.hpp"
#include "platform/accessibility.hpp"
#include "platform/key_sink.hpp"
#include "platform/microphone_access.hpp"
#include "settings/settings.hpp"

namespace kestro::engine {

// Session ids: the first session of a process has id 1; ids are never reused.
class SessionIdCounter {
 public:
  std::uint64_t take() { return next_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

// The process's counter.
SessionIdCounter& next_streaming_session_id();

// What dictation reads of the machine. The desktop application uses `system()`; tests register their own
// on the application handle (`app.manage<DictationPlatform>(...)`), which `for_app` then finds.
struct DictationPlatform {
  AudioHostFactory audio_host;
  std::shared_ptr<platform::Accessibility> accessibility;
  std::shared_ptr<platform::KeySink> key_sink;
  std::shared_ptr<platform::MicrophoneAccess> microphone;
  // The model store dictation reads; nothing when it is not known.
  std::function<std::optional<std::filesystem::path>()> models_root;
  std::shared_ptr<SessionIdCounter> session_ids;

  static std::shared_ptr<DictationPlatform> system();
  static std::shared_ptr<DictationPlatform> for_app(const app::AppHandle& app);
};

// What the worker thread owns for its session.
struct StreamingContext {
  app::AppHandle* app = nullptr;  // lives as long as the process's application
  ResolvedDictationModel model;
  SharedRecognizerCache recognizer_cache;
  SharedPhase phase;
  SharedPhaseSteps phase_steps;  // the engine's, shared with the stop
  std::shared_ptr<CaptureIntegrity> integrity;
  settings::AfterDictationKeySettings after_dictation_key;
  std::uint64_t session_id = 0;
  std::shared_ptr<DictationPlatform> platform;
};

// The model's language, or "en" when it has none.
std::string session_language(const ResolvedDictationModel& model);

class ProductionStreamingRuntime final : public StreamingRuntime {
 public:
  explicit ProductionStreamingRuntime(const StreamingContext& context);

  std::uint64_t session_id() const override { return context_.session_id; }
  std::string dictation_language() const override { return session_language(context_.model); }
  settings::AfterDictationKeySettings after_dictation_key() const override { return context_.after_dictation_key; }
  CaptureReport capture_report() const override;
  std::string detector_name() const override { return "SystemCompletionDetector"; }
  CompletionDetector& completion_detector() override { return detector_; }
  FinalKeyPoster& final_key_poster() override { return poster_; }
  EngineResult<SegmentOutcome> decode_insert_segment(const RawSegment& segment, bool needs_separator) override;
  void emit_error(const EngineError& error) override;

 private:
  const StreamingContext& context_;
  SystemCompletionDetector detector_;
  NativeFinalKeyPoster poster_;
};

// Resample, recognise, check trust and secure input, type and announce one segment, with the phase
// excursion to Processing and back. Nothing typed (too short, white space only) is not an error.
EngineResult<SegmentOutcome> decode_insert_segment(const StreamingContext& context, const RawSegment& segment,
                                                   bool needs_separator);

// The worker thread's body: returns once the capture's queue is closed and drained.
SessionSummary run_streaming_session(const StreamingContext& context, AudioReceiver& receiver);

class StreamingSession {
 public:
  // Starts the capture on `input_device` (the default device when absent), then the worker.
  static EngineResult<StreamingSession> start(app::AppHandle& app, SharedRecognizerCache recognizer_cache,
                                              ResolvedDictationModel model, SharedPhase phase,
                                              SharedPhaseSteps phase_steps,
                                              settings::AfterDictationKeySettings after_dictation_key,
                                              std::optional<std::string> input_device,
                                              std::shared_ptr<DictationPlatform> platform);
  // Ends the capture, lets the worker drain the queue and flush its last segment, and waits for both.
  static EngineResult<SessionSummary> stop(StreamingSession session);

  StreamingSession(StreamingSession&& other) noexcept = default;
  StreamingSession& operator=(StreamingSession&&) = delete;
  StreamingSession(const StreamingSession&) = delete;
  StreamingSession& operator=(const StreamingSession&) = delete;
  // Without a stop: the capture is stopped and joined; the worker is let go and ends by itself once the
  // queue has closed.
  ~StreamingSession();

  std::uint64_t session_id() const { return session_id_; }
  // Ready once the worker's body has returned (also for a worker that was let go).
  std::shared_future<void> worker_ended() const { return worker_ended_; }

  struct WorkerOutcome;

 private:
  StreamingSession(StreamingCapture capture, std::uint64_t session_id)
      : capture_(std::move(capture)), session_id_(session_id) {}

  std::optional<StreamingCapture> capture_;
  std::uint64_t session_id_;
  std::thread worker_;  // not joinable once joined or let go
  std::shared_ptr<WorkerOutcome> outcome_;
  std::shared_future<void> worker_ended_;
};

}  // namespace kestro::engine
