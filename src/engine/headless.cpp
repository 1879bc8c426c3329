/*
 * Runs one diagnostic dictation session from a request and settings to a report. run_in checks the
 * mode, merges request and settings into a HeadlessRunConfig and resolves a model only in full
 * mode. It then opens the audio and starts a Producer thread that pushes chunks into a bounded
 * channel, while run_streaming_loop drains the channel on the calling thread through a
 * HeadlessStreamingRuntime. The runtime, its TraceDetector and the final assembly all append to
 * one set of shared RunLists. After the loop the producer is joined, and assemble_report copies
 * every list into the report.
 */
#include "engine/headless.hpp"

#include <cerrno>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "app/regular_file.hpp"
#include "engine/resample.hpp"
#include "engine/smart_turn.hpp"
#include "engine/sys_mac.hpp"
#include "engine/typing.hpp"
#include "model_download/selection.hpp"
#include "model_download/store.hpp"

namespace kestro::engine::headless {

namespace {

template <class T>
void append(const SharedList<T>& list, const char* poisoned, T item) {
  // Takes the list's lock for just this push; a poisoned lock ends the process with the given text
  // instead of returning.
  list->lock_or_die(poisoned)->push_back(std::move(item));
}

template <class T>
std::vector<T> copy_of(const SharedList<T>& list, const char* poisoned) {
  // Copies the whole vector while locked, so the report keeps a snapshot that later appends cannot
  // change.
  return *list->lock_or_die(poisoned);
}

template <class T>
SharedList<T> make_list() {
  return std::make_shared<PoisonLock<std::vector<T>>>();
}

}  // namespace

RunLists RunLists::create() {
  RunLists lists{make_list<std::string>(), make_list<HeadlessDictationEvent>(), make_list<SmartTurnInferenceTrace>(),
                 make_list<Json>(), make_list<HeadlessError>()};
  // Placed first so that later events, whose sequence numbers come from the list size at
  // insertion, are numbered from 1.
  append(lists.events, kEventsPoisoned, HeadlessDictationEvent{DictationStartedEvent{0, 0}});
  return lists;
}

// ---- Detector and poster -----------------------------------------------------------------------------

TraceDetector::TraceDetector(std::shared_ptr<CompletionDetector> inner, SharedList<SmartTurnInferenceTrace> smart_turn)
    : inner_(std::move(inner)), smart_turn_(std::move(smart_turn)) {}

std::expected<CompletionResult, CompletionDetectorError> TraceDetector::detect_completion(
    std::span<const float> turn_audio) {
  auto result = inner_->detect_completion(turn_audio);
  // A detector error returns before the lock is taken, so failed inferences leave no trace entry.
  if (!result) return result;
  auto entries = smart_turn_->lock_or_die(kDetectorTracePoisoned);
  // The index is 1-based: the count before this push plus one, read under the same lock that
  // guards the push.
  entries->push_back(SmartTurnInferenceTrace{entries->size() + 1, result->probability, result->complete,
                                             turn_audio.size()});
  return result;
}

FinalKeyPostResult HeadlessPoster::post_final_key(const FinalKey& key) {
  // In capture mode the key counts as posted without any accessibility check or key event.
  if (!system_output_) return {};
  // Trust is checked before secure input, so an untrusted process reports AccessibilityDenied even
  // when secure input is also on.
  if (!accessibility_->is_process_trusted()) return std::unexpected(FinalKeyPostError::AccessibilityDenied);
  if (accessibility_->is_secure_input_enabled()) return std::unexpected(FinalKeyPostError::SecureInput);
  if (!sys_mac::post_final_key(*sink_, key)) return std::unexpected(FinalKeyPostError::NativeFailure);
  return {};
}

// ---- Runtime -----------------------------------------------------------------------------------------

HeadlessStreamingRuntime::HeadlessStreamingRuntime(HeadlessRunConfig config, RunLists lists,
                                                   std::shared_ptr<CompletionDetector> detector,
                                                   platform::Accessibility& accessibility, platform::KeySink& sink,
                                                   const asr::SherpaFunctions& sherpa)
    : config_(std::move(config)),
      lists_(std::move(lists)),
      detector_(std::move(detector), lists_.smart_turn),
      poster_(config_.system_output, accessibility, sink),
      accessibility_(&accessibility),
      sink_(&sink),
      sherpa_(&sherpa) {}

EngineResult<void> HeadlessStreamingRuntime::type_text(const std::string& text) {
  return type_segment_text(*accessibility_, *sink_, text);
}

EngineResult<SegmentOutcome> HeadlessStreamingRuntime::decode_insert_segment(const RawSegment& segment,
                                                                             bool needs_separator) {
  // Without a model every non-empty segment stands in for typed text, so the segmenter and the
  // after-dictation decisions can be watched alone.
  if (!config_.model) return segment.samples.empty() ? SegmentOutcome::NothingTyped : SegmentOutcome::Typed;

  // The segment is resampled to the rate the model expects; a model whose rate cannot be found
  // fails the segment.
  const auto target_rate = recognizer_rate(*config_.model);
  if (!target_rate) return std::unexpected(target_rate.error());
  auto prepared = prepare_for_recognizer(segment.samples, segment.sample_rate, *target_rate);
  if (!prepared) {
    // A NoSpeech result from preparation is a normal empty segment, not an error for the loop.
    if (prepared.error().variant() == EngineError::Variant::NoSpeech) return SegmentOutcome::NothingTyped;
    return std::unexpected(prepared.error());
  }
  auto text =
      decode_samples(recognizers_, *prepared, *config_.model, static_cast<std::int32_t>(*target_rate), *sherpa_);
  if (!text) return std::unexpected(text.error());
  const std::string_view trimmed = model_download::trim_white_space(*text);
  // A decode that is only whitespace counts as nothing typed and adds no transcript.
  if (trimmed.empty()) return SegmentOutcome::NothingTyped;

  // segment_text_for_insert decides the separator from needs_separator, and the transcript stores
  // exactly what is typed.
  std::string typed = segment_text_for_insert(trimmed, needs_separator);
  if (config_.system_output) {
    // If typing fails, the error returns before the append, so a transcript exists only for text
    // that was typed or, in capture mode, would have been.
    if (auto done = type_text(typed); !done) return std::unexpected(done.error());
  }
  append(lists_.transcripts, kTranscriptsPoisoned, std::move(typed));
  return SegmentOutcome::Typed;
}

void HeadlessStreamingRuntime::emit_error(const EngineError& error) {
  // Errors are kept as their kind code and detail text, not as EngineError values.
  append(lists_.errors, kErrorsPoisoned, HeadlessError{std::string(error.kind_code()), error.detail()});
}

std::optional<std::string> HeadlessStreamingRuntime::latest_inserted_text() {
  // The last appended transcript, with whatever separator it was given; without a model nothing is
  // appended, so this stays empty.
  auto transcripts = lists_.transcripts->lock_or_die(kTranscriptsPoisoned);
  if (transcripts->empty()) return std::nullopt;
  return transcripts->back();
}

namespace {

std::uint64_t member_u64(const Json& value, const char* name) { return value.at(name).get<std::uint64_t>(); }

// Maps a trace record to a report event; any other type returns nothing, so that record appears
// only in the trace list.
std::optional<HeadlessDictationEvent> event_of(const Json& trace, std::uint64_t sequence, bool system_output) {
  const std::string type = trace.at("type").get<std::string>();
  if (type == "textProduced") {
    return TextEvent{sequence, member_u64(trace, "atMs"), member_u64(trace, "segmentIndex"),
                     trace.at("text").get<std::string>(), system_output ? TextOutcome::Inserted : TextOutcome::Captured};
  }
  if (type == "finalKeyEmitted") {
    const bool emitted = trace.at("emitted").get<bool>();
    // Example: emitted false gives Suppressed whatever the output mode; emitted true gives Posted
    // with system output and WouldPost without.
    const KeyOutcome outcome = !emitted ? KeyOutcome::Suppressed
                               : system_output ? KeyOutcome::Posted
                                               : KeyOutcome::WouldPost;
    const Json& suppression = trace.at("suppression");
    // The reason is the suppression text when one is a string, otherwise the key's kind.
    std::string reason = suppression.is_string() ? suppression.get<std::string>() : trace.at("kind").get<std::string>();
    return AfterDictationKeyEvent{sequence, member_u64(trace, "atMs"), member_u64(trace, "segmentIndex"),
                                  trace.at("key").get<std::string>(), outcome, std::move(reason)};
  }
  return std::nullopt;
}

}  // namespace

void HeadlessStreamingRuntime::record_trace(StreamingTraceEvent event) {
  {
    // Taking the sequence as the list size under the lock makes each event's sequence equal its
    // position in the list.
    auto events = lists_.events->lock_or_die(kEventsPoisoned);
    if (auto added = event_of(event.value, events->size(), config_.system_output)) events->push_back(std::move(*added));
  }
  // The events lock is released by the block above, so this call never holds two list locks at
  // once; every trace record is kept, whether or not it became an event.
  append(lists_.trace, kTracePoisoned, std::move(event.value));
}

// ---- The run -----------------------------------------------------------------------------------------

RunContext RunContext::system() {
  // The real pieces: models under the default root, a system detector per session and language,
  // the default audio host, and a capture window that sleeps the calling thread.
  return RunContext{
      model_download::models_root(),
      [](std::uint64_t session_id, std::string_view language) -> std::shared_ptr<CompletionDetector> {
        return std::make_shared<SystemCompletionDetector>(SystemCompletionDetector::for_session(session_id, language));
      },
      platform::default_audio_host,
      [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
      &platform::system_accessibility(),
      &platform::system_key_sink(),
      StreamingEnvironment::process(),
      &asr::library_functions(),
  };
}

namespace {

HeadlessRunConfig effective_config(const HeadlessDictationRequest& request, const settings::Settings& settings) {
  HeadlessRunConfig config;
  // Request values override settings; without them the settings' language and after-dictation key
  // apply.
  config.language = request.language.value_or(settings.dictation.language);
  config.after_dictation_key = settings.features.after_dictation_key;
  if (request.after_dictation_enabled) config.after_dictation_key.enabled = *request.after_dictation_enabled;
  if (request.final_key) {
    config.after_dictation_key.selected_key = *request.final_key;
    // A requested key replaces the selected key and clears any custom key, so only the requested
    // key remains.
    config.after_dictation_key.custom_key.reset();
  }
  // The model and capture report are filled in later by run_in, after this config is built.
  config.system_output = request.system_output;
  return config;
}

Result<ResolvedDictationModel> resolve_model(const HeadlessDictationRequest& request,
                                             const settings::Settings& settings, const std::string& language,
                                             const RunContext& context) {
  // The request's model id, when given, wins over the settings' active model id.
  const auto& configured = request.model_id ? request.model_id : settings.dictation.active_model_id;
  auto selection = model_download::active_speech_model_selection_in(context.models_root, language, configured);
  // A failed lookup keeps its own error, while a lookup that finds no model fails with
  // kNoCompatibleModel.
  if (!selection) return fail("resolve speech model", selection.error());
  if (!*selection) return fail(kNoCompatibleModel);
  auto model = dictation_model_from_selection_in(context.models_root, **selection);
  if (!model) return fail(model.error().detail());
  return std::move(*model);
}

struct SourceAudio {
  ChunkFeed feed;
  CaptureReport report;
};

// The path reaches the system as a C string, which would end at a NUL and name another file than the
// request shows; a FIFO or a device would keep the reader waiting or reading forever.
Status check_wav_path(const std::string& path) {
  const std::string open_step = "open WAV " + path;
  if (path.find('\0') != std::string::npos) return fail(open_step, "path contains a NUL byte");
  auto regular = app::check_regular_file(path);
  // Only failures without an OS error, or with EISDIR, become "not a WAV file"; a missing file,
  // for instance, falls through to WavReader::open.
  if (!regular && (regular.error().os_error == 0 || regular.error().os_error == EISDIR)) {
    return fail(open_step, "not a WAV file");
  }
  return {};  // any other failure to open is the reader's to report
}

Result<SourceAudio> wav_audio(const WavSource& source, std::uint32_t chunk_ms) {
  KESTRO_TRY(check_wav_path(source.path));
  auto wav = WavReader::open(source.path);
  if (!wav) return std::unexpected(wav.error());
  // Example: 20 ms chunks at 16000 Hz give 320 frames per chunk, taken from the file's own rate.
  const std::uint64_t frames_per_chunk = chunk_length(chunk_ms, wav->sample_rate());
  return SourceAudio{ChunkFeed::read(std::move(*wav), frames_per_chunk), {}};
}

Result<SourceAudio> microphone_audio(const MicrophoneSource& source, const settings::Settings& settings,
                                     const RunContext& context) {
  // Blocks for the whole capture window; the chunks and the capture report are returned together
  // once capture ends.
  auto captured = capture_microphone(settings.dictation.input_device_id, source.duration_ms, context.audio_host,
                                     context.capture_window);
  if (!captured) return std::unexpected(captured.error());
  return SourceAudio{ChunkFeed::captured(std::move(captured->chunks)), captured->report};
}

// The producer's outcome lives apart from its thread, which may still be sending when the loop fails.
struct ProducerOutcome {
  Status status;
  bool panicked = false;
};

class Producer {
 public:
  Producer(AudioSender sender, ChunkFeed feed, bool pace) : outcome_(std::make_shared<ProducerOutcome>()) {
    // The thread keeps its own shared pointer to the outcome, so what it writes stays valid even
    // after the Producer is gone.
    thread_ = std::thread([outcome = outcome_, sender = std::move(sender), feed = std::move(feed), pace]() mutable {
      try {
        outcome->status = stream_audio_chunks(std::move(sender), std::move(feed), pace);
      } catch (...) {
        // Any exception leaves the status untouched and sets panicked, which join reports first.
        outcome->panicked = true;
      }
    });
  }
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer() {
    // Used when run_in leaves before join: the receiver, declared later, is destroyed first and
    // closes the channel, so a waiting producer can stop.
    if (thread_.joinable()) thread_.join();
  }

  Status join() {
    // May be called only once, while the thread is still joinable.
    thread_.join();
    if (outcome_->panicked) return fail(kProducerPanicked);
    return outcome_->status;
  }

 private:
  std::shared_ptr<ProducerOutcome> outcome_;
  std::thread thread_;
};

HeadlessDictationReport assemble_report(const HeadlessDictationRequest& request, const HeadlessRunConfig& config,
                                        std::uint64_t duration_ms, const SessionSummary& summary,
                                        const RunLists& lists) {
  {
    auto events = lists.events->lock_or_die(kEventsPoisoned);
    // The completed event takes the next sequence number, after everything the loop recorded.
    events->emplace_back(std::in_place_type<CompletedEvent>, events->size(), duration_ms);
  }
  HeadlessDictationReport report;
  report.source = request.source;
  report.language = config.language;
  report.mode = request.mode;
  report.output_mode = config.system_output ? HeadlessOutputMode::System : HeadlessOutputMode::Capture;
  report.duration_ms = duration_ms;
  report.transcripts = copy_of(lists.transcripts, kTranscriptsPoisoned);
  report.inserted_segments = summary.inserted_segments;
  // Posts are split by mode: with a summary of 3 posts, system output reports 3 posts and 0
  // would-posts, while capture mode reports 0 and 3.
  report.final_key_posts = config.system_output ? summary.final_key_posts : 0;
  report.final_key_would_posts = config.system_output ? 0 : summary.final_key_posts;
  report.final_key_suppressions = summary.final_key_suppressions;
  report.smart_turn = copy_of(lists.smart_turn, kDetectorTracePoisoned);
  report.events = copy_of(lists.events, kEventsPoisoned);
  report.trace = copy_of(lists.trace, kTracePoisoned);
  report.errors = copy_of(lists.errors, kErrorsPoisoned);
  return report;
}

}  // namespace

Result<HeadlessDictationReport> run_in(const HeadlessDictationRequest& request, const settings::Settings& settings,
                                       const RunContext& context) {
  // The mode is checked before any model or audio work starts.
  if (request.mode != kModeFull && request.mode != kModeEndpointOnly) return fail(kModeInvalid);
  HeadlessRunConfig config = effective_config(request, settings);
  // In endpoint-only mode the config has no model, so decode_insert_segment counts each non-empty
  // segment as typed without decoding.
  if (request.mode == kModeFull) {
    auto model = resolve_model(request, settings, config.language, context);
    if (!model) return std::unexpected(model.error());
    config.model = std::move(*model);
  }

  const bool from_wav = std::holds_alternative<WavSource>(request.source);
  auto audio = from_wav ? wav_audio(std::get<WavSource>(request.source), request.chunk_ms)
                        : microphone_audio(std::get<MicrophoneSource>(request.source), settings, context);
  if (!audio) return std::unexpected(audio.error());
  if (request.chunk_ms == 0) return fail(kChunkMsZero);
  config.capture_report = audio->report;

  // The reported duration is the source audio plus the requested trailing silence, saturating
  // instead of wrapping.
  const std::uint64_t duration_ms = saturating_add(audio->feed.source_duration_ms(), request.trailing_silence_ms);
  audio->feed.append_silence(TrailingSilence(request.trailing_silence_ms, request.chunk_ms));
  // Only file audio in system mode is paced to real time; capture-mode files are sent as fast as
  // the channel accepts them.
  const bool pace = config.system_output && from_wav;

  auto channel = make_channel<AudioChunk>(kFeedChannelCapacity);
  std::optional<Producer> producer;
  try {
    // Starting the thread can throw, which becomes a failed run before any list or runtime exists.
    producer.emplace(std::move(channel.first), std::move(audio->feed), pace);
  } catch (const std::exception& error) {
    return fail("start audio producer", error.what());
  }
  // Declared after the producer, so that a loop that fails lets a waiting producer go before its join.
  AudioReceiver receiver = std::move(channel.second);

  RunLists lists = RunLists::create();
  // The runtime gets its own copies of the shared list pointers; this local set is what
  // assemble_report reads afterwards.
  HeadlessStreamingRuntime runtime(config, lists, context.make_detector(kHeadlessSessionId, config.language),
                                   *context.accessibility, *context.key_sink, *context.sherpa);
  const SessionSummary summary = run_streaming_loop(runtime, receiver, context.environment);
  // A producer failure, such as a WAV decode error, fails the whole run even after the loop has
  // finished.
  KESTRO_TRY(producer->join());
  return assemble_report(request, config, duration_ms, summary, lists);
}

Result<HeadlessDictationReport> run(const HeadlessDictationRequest& request, const settings::Settings& settings) {
  return run_in(request, settings, RunContext::system());
}

}  // namespace kestro::engine::headless
