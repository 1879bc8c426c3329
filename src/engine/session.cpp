/*
 * Runs one dictation session on two threads: capture and a streaming worker.
 * StreamingSession::start takes an id, starts the capture, builds the worker's StreamingContext
 * and launches a thread that runs the streaming loop through ProductionStreamingRuntime. The
 * worker stores its summary, or nothing if it threw, in a shared WorkerOutcome and then fulfils a
 * promise. For each segment, decode_insert_segment resolves the model's rate, resamples, and moves
 * the shared phase from Recording to Processing around recognition and typing, then back. stop
 * raises the capture's stop flag, joins capture and then worker, and returns the summary;
 * destroying a session without stop detaches the worker.
 */
#include "engine/session.hpp"

#include <exception>

#include "app/shell_port.hpp"
#include "engine/resample.hpp"
#include "engine/typing.hpp"
#include "model_download/selection.hpp"
#include "model_download/store.hpp"

namespace kestro::engine {

SessionIdCounter& next_streaming_session_id() {
  // A function-local static is initialised once, even with concurrent first callers.
  static SessionIdCounter counter;
  return counter;
}

namespace {

// The system objects live as long as the process; the platform record only borrows them.
template <class T>
std::shared_ptr<T> borrowed(T& object) {
  // The no-op deleter means no holder of this pointer ever deletes the object.
  return std::shared_ptr<T>(&object, [](T*) {});
}

}  // namespace

std::shared_ptr<DictationPlatform> DictationPlatform::system() {
  // Never destroyed: stale workers may still type while the process exits.
  static const auto* platform = new std::shared_ptr<DictationPlatform>(std::make_shared<DictationPlatform>(
      DictationPlatform{platform::default_audio_host, borrowed(platform::system_accessibility()),
                        borrowed(platform::system_key_sink()), platform::system_microphone_access(),
                        [] { return model_download::models_root(); }, borrowed(next_streaming_session_id())}));
  return *platform;
}

std::shared_ptr<DictationPlatform> DictationPlatform::for_app(const app::AppHandle& app) {
  // A platform registered on the handle takes precedence over the system one.
  if (auto registered = app.try_state<DictationPlatform>()) return registered;
  return system();
}

std::string session_language(const ResolvedDictationModel& model) { return model.language.value_or("en"); }

// ---- The production runtime --------------------------------------------------------------------------

ProductionStreamingRuntime::ProductionStreamingRuntime(const StreamingContext& context)
    : context_(context),
      detector_(SystemCompletionDetector::for_session(context.session_id, session_language(context.model))),
      poster_(*context.platform->accessibility, *context.platform->key_sink) {}

CaptureReport ProductionStreamingRuntime::capture_report() const {
  // Loaded at call time; the capture may still be adding to both values.
  return {context_.integrity->dropped_chunks.load(), context_.integrity->disconnected.load()};
}

EngineResult<SegmentOutcome> ProductionStreamingRuntime::decode_insert_segment(const RawSegment& segment,
                                                                               bool needs_separator) {
  return engine::decode_insert_segment(context_, segment, needs_separator);
}

void ProductionStreamingRuntime::emit_error(const EngineError& error) {
  emit_error_payload(*context_.app, error.kind_code(), error.detail());
}

namespace {

// Recognise, check, type and announce: everything between the two phase moves.
EngineResult<SegmentOutcome> recognise_and_type(const StreamingContext& context, std::span<const float> samples,
                                                std::int32_t rate, bool needs_separator) {
  auto text = decode_samples(*context.recognizer_cache, samples, context.model, rate);
  if (!text) return std::unexpected(text.error());
  const std::string_view trimmed = model_download::trim_white_space(*text);
  // White space alone is not an error: nothing is typed and no transcript is emitted.
  if (trimmed.empty()) return SegmentOutcome::NothingTyped;
  const std::string typed = segment_text_for_insert(trimmed, needs_separator);
  auto delivered = type_segment_text(*context.platform->accessibility, *context.platform->key_sink, typed);
  if (!delivered) return std::unexpected(delivered.error());
  // Emitted only once typing succeeded; a typing failure returns its error and announces nothing.
  emit_transcript(*context.app, TranscriptPayload{typed});
  return SegmentOutcome::Typed;
}

// One step of the segment's excursion: the move and its reports as one step of the phase, so that a
// stop's own step comes entirely before it (and the move fails) or entirely after it.
bool move_and_report(const StreamingContext& context, EnginePhase from, EnginePhase to, std::string_view phase,
                     app::StatusHudMode hud) {
  PhaseSteps& steps = *context.phase_steps;
  {
    // The compare-and-swap and the queueing of its reports happen together while `step` is held;
    // deliver() is called only after `step` goes out of scope.
    auto step = steps.hold();
    // When the phase is no longer `from`, for example because a stop moved it, nothing is queued
    // and the caller learns it did not move.
    if (!compare_and_swap_phase(*context.phase, from, to)) return false;
    // The phase name is copied into a std::string because the view may not outlive the queued
    // step; the app is captured by reference.
    steps.queue([&app = *context.app, phase = std::string(phase), hud] {
      app::on_engine_phase(app, phase);
      emit_state(app, StatePayload{phase, std::nullopt, std::nullopt});
      app::status_hud_show(app, hud);
    });
  }
  steps.deliver();
  return true;
}

}  // namespace

EngineResult<SegmentOutcome> decode_insert_segment(const StreamingContext& context, const RawSegment& segment,
                                                   bool needs_separator) {
  const auto target_rate = recognizer_rate(context.model);
  if (!target_rate) return std::unexpected(target_rate.error());
  auto prepared = prepare_for_recognizer(segment.samples, segment.sample_rate, *target_rate);
  if (!prepared) {
    // Under 1600 resampled samples is NothingTyped, before any phase move; a non-finite sample
    // still fails.
    if (prepared.error().variant() == EngineError::Variant::NoSpeech) return SegmentOutcome::NothingTyped;
    return std::unexpected(prepared.error());
  }

  // A stop that has moved the phase to Transcribing wins: then this segment reports no phase at all.
  const bool moved = move_and_report(context, EnginePhase::Recording, EnginePhase::Processing, kPhaseProcessing,
                                     app::StatusHudMode::Transcribing);

  // Recognition runs whether or not this segment moved the phase.
  auto result = recognise_and_type(context, *prepared, static_cast<std::int32_t>(*target_rate), needs_separator);

  // Only a segment that entered Processing moves back. If a stop moved the phase in the meantime,
  // that compare-and-swap fails and the stop's phase stands.
  if (moved) {
    move_and_report(context, EnginePhase::Processing, EnginePhase::Recording, kPhaseRecording,
                    app::StatusHudMode::Listening);
  }
  return result;
}

SessionSummary run_streaming_session(const StreamingContext& context, AudioReceiver& receiver) {
  ProductionStreamingRuntime runtime(context);
  return run_streaming_loop(runtime, receiver);
}

// ---- The session -------------------------------------------------------------------------------------

struct StreamingSession::WorkerOutcome {
  std::optional<SessionSummary> summary;  // absent when the worker panicked
  std::promise<void> ended;
};

namespace {

// E.g. "event=capture_stop session_id=3 dropped_chunks=0 disconnected=false".
std::string capture_stop_line(std::uint64_t session_id, const CaptureReport& report) {
  return "event=capture_stop session_id=" + std::to_string(session_id) +
         " dropped_chunks=" + std::to_string(report.dropped_chunks) +
         " disconnected=" + (report.disconnected ? "true" : "false");
}

}  // namespace

EngineResult<StreamingSession> StreamingSession::start(app::AppHandle& app, SharedRecognizerCache recognizer_cache,
                                                       ResolvedDictationModel model, SharedPhase phase,
                                                       SharedPhaseSteps phase_steps,
                                                       settings::AfterDictationKeySettings after_dictation_key,
                                                       std::optional<std::string> input_device,
                                                       std::shared_ptr<DictationPlatform> platform) {
  // Taken first, so that a start whose capture fails still uses up its id.
  const std::uint64_t session_id = platform->session_ids->take();
  auto capture = StreamingCapture::start(std::move(input_device), platform->audio_host);
  if (!capture) return std::unexpected(capture.error());

  StreamingContext context{&app,
                           std::move(model),
                           std::move(recognizer_cache),
                           std::move(phase),
                           std::move(phase_steps),
                           capture->integrity,
                           std::move(after_dictation_key),
                           session_id,
                           std::move(platform)};
  AudioReceiver receiver = std::move(*capture->receiver);
  // The capture keeps no receiver; only the worker reads the queue.
  capture->receiver.reset();

  StreamingSession session(std::move(*capture), session_id);
  session.outcome_ = std::make_shared<WorkerOutcome>();
  // Shared so that worker_ended() can hand out copies, which become ready even after the thread is
  // detached.
  session.worker_ended_ = session.outcome_->ended.get_future().share();
  try {
    session.worker_ = std::thread(
        [outcome = session.outcome_, context = std::move(context), receiver = std::move(receiver)]() mutable {
          try {
            outcome->summary = run_streaming_session(context, receiver);
          } catch (...) {
            outcome->summary.reset();
          }
          // Set on both paths, so worker_ended() always becomes ready.
          outcome->ended.set_value();
        });
  } catch (const std::exception& error) {
    // The session's destructor stops and joins the capture.
    return std::unexpected(EngineError::capture(wrap_error("dictation startup task failed", error.what())));
  }
  return session;
}

EngineResult<SessionSummary> StreamingSession::stop(StreamingSession session) {
  // Stays an error when the capture has already been taken.
  EngineResult<void> joined = std::unexpected(EngineError::capture("capture already taken"));
  CaptureReport report;
  if (session.capture_) {
    session.capture_->stop->store(true);
    joined = session.capture_->join();
    // When the join fails the report keeps its default values.
    if (joined)
      report = {session.capture_->integrity->dropped_chunks.load(), session.capture_->integrity->disconnected.load()};
    // With the capture thread and the audio callback gone the queue closes: the worker drains and flushes.
    session.capture_.reset();
  }

  if (!session.worker_.joinable()) return std::unexpected(EngineError::capture("streaming worker already taken"));
  // Blocks until the worker has drained the closed queue and flushed its last segment.
  session.worker_.join();
  // A worker failure is reported ahead of a capture join error.
  if (!session.outcome_->summary) return std::unexpected(EngineError::decode("streaming worker panicked"));
  if (!joined) return std::unexpected(joined.error());
  SessionSummary summary = std::move(*session.outcome_->summary);
  debug_after_dictation_log(capture_stop_line(summary.session_id, report));
  return summary;
}

StreamingSession::~StreamingSession() {
  // The capture is stopped and joined first, so the queue closes and a detached worker can finish
  // on its own.
  capture_.reset();
  if (worker_.joinable()) worker_.detach();
}

}  // namespace kestro::engine
