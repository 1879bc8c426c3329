/*
 * Turns captured audio chunks into typed dictation segments and decides whether to press the
 * after-dictation key once a turn seems complete. `run_streaming_loop` advances a millisecond
 * clock by each chunk's length, feeds the chunk to a `SpeechSegmenter`, and passes each finished
 * segment to `handle_segment`. That function decodes and inserts the text through the runtime,
 * gathers 16 kHz turn audio, and, for segments ended by silence, asks `maybe_schedule_final_key`
 * for a decision. A scheduled key waits in `StreamingLoopState::pending` until its deadline passes
 * with no unconfirmed speech, or until resumed speech, a newer schedule or the stop cancels it.
 * `needs_separator` tells the next insert whether to prepend a space.
 */
#include "engine/streaming.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/utf8.h>

#include "engine/resample.hpp"
#include "model_download/selection.hpp"
#include "platform/unicode.hpp"

namespace kestro::engine {

// ---- Trace records -----------------------------------------------------------------------------------

StreamingTraceEvent StreamingTraceEvent::text_produced(std::uint64_t segment_index, std::string_view text,
                                                       std::uint64_t at_ms) {
  // `segmentIndex` is the count of inserted segments including this one, so the first typed
  // segment reports 1.
  return {Json{{"type", "textProduced"}, {"segmentIndex", segment_index}, {"text", text}, {"atMs", at_ms}}};
}

StreamingTraceEvent StreamingTraceEvent::final_key_decision(std::uint64_t segment_index,
                                                            const FinalKeyDecision& decision) {
  return {Json{{"type", "finalKeyDecision"}, {"segmentIndex", segment_index}, {"decision", debug_form(decision)}}};
}

StreamingTraceEvent StreamingTraceEvent::final_key_scheduled(const PendingFinalKey& pending) {
  return {Json{{"type", "finalKeyScheduled"},
               {"segmentIndex", pending.segment_index},
               {"kind", pending_kind_record_text(pending.kind)},
               {"anchorMs", pending.anchor_ms},
               {"deadlineMs", pending.deadline_ms}}};
}

StreamingTraceEvent StreamingTraceEvent::final_key_emitted(const PendingFinalKey& pending,
                                                           const FinalKeyOutcome& outcome, std::uint64_t at_ms) {
  Json suppression = nullptr;
  // Stays null when the key was posted; otherwise it names the reason the key was not posted.
  if (!outcome.posted) suppression = suppression_name(outcome.suppression);
  return {Json{{"type", "finalKeyEmitted"},
               {"segmentIndex", pending.segment_index},
               {"key", pending.key.identifier()},
               {"kind", pending_kind_record_text(pending.kind)},
               {"emitted", outcome.posted.has_value()},
               {"suppression", suppression},
               {"atMs", at_ms}}};
}

// ---- Helpers -----------------------------------------------------------------------------------------

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Clamps at the maximum instead of wrapping, so the clock never runs backwards; for example,
  // max−5 plus 10 gives max.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// ceil(samples × 1000 / rate) milliseconds; 0 for a rate of 0.
std::uint64_t duration_ms(std::uint64_t samples, std::uint32_t rate) {
  if (rate == 0) return 0;
  // Splitting into whole seconds and a remainder avoids forming samples×1000. For example, 16001
  // samples at 16000 Hz gives 1×1000 + (1000+15999)/16000 = 1001 ms.
  return samples / rate * 1000 + (samples % rate * 1000 + rate - 1) / rate;
}

bool all_finite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

void log_line(const StreamingEnvironment& environment, const std::string& line) {
  if (environment.log) environment.log(line);
}

// Only a posted or suppressed key, or a suppressed decision, resets the turn. An `Incomplete`
// decision keeps the audio, so the detector later sees the longer turn.
void reset_turn(StreamingLoopState& state) {
  state.turn_audio.clear();
  state.turn_audio_integrity = true;
}

void cancel_pending(StreamingRuntime& runtime, StreamingLoopState& state, PendingFinalKeyCancelReason reason,
                    const StreamingEnvironment& environment) {
  // With nothing pending, nothing is logged or counted.
  if (!state.pending) return;
  log_line(environment, trace::pending_cancelled(runtime.session_id(), *state.pending, reason));
  state.pending.reset();
  // Every cancellation, whatever its reason, counts as a suppression in the summary.
  state.summary.final_key_suppressions += 1;
}

void post_pending(StreamingRuntime& runtime, StreamingLoopState& state, const StreamingEnvironment& environment) {
  // The key is taken out and cleared before posting, so state never holds a key that was already
  // pressed.
  PendingFinalKey pending = std::move(*state.pending);
  state.pending.reset();
  LoggingFinalKeyPoster poster(runtime.final_key_poster(), runtime.session_id(), pending.segment_index,
                               environment.log ? environment.log : [](std::string_view) {});
  auto result = poster.post_final_key(pending.key);
  auto outcome = FinalKeyOutcome::from_post(pending.key, result);
  runtime.record_trace(StreamingTraceEvent::final_key_emitted(pending, outcome, state.clock_ms));
  log_line(environment, trace::pending_elapsed(runtime.session_id(), pending, state.clock_ms, outcome));
  // After a pressed key the next text gets no leading space; after a failed post, the next insert
  // is spaced.
  if (outcome.posted) {
    state.summary.final_key_posts += 1;
    state.needs_separator = false;
  } else {
    state.summary.final_key_suppressions += 1;
    state.needs_separator = true;
  }
  reset_turn(state);
}

void schedule(StreamingRuntime& runtime, StreamingLoopState& state, FinalKey key, std::uint64_t anchor_ms,
              const StreamingEnvironment& environment) {
  cancel_pending(runtime, state, PendingFinalKeyCancelReason::Replaced, environment);
  // The index is the segment that triggered the schedule; the deadline comes from the speech-end
  // anchor and the current clock.
  state.pending = PendingFinalKey{state.summary.inserted_segments, anchor_ms,
                                  final_key_deadline_ms(anchor_ms, state.clock_ms), std::move(key),
                                  PendingFinalKeyKind::ModelComplete};
  log_line(environment, trace::pending_scheduled(runtime.session_id(), *state.pending));
  runtime.record_trace(StreamingTraceEvent::final_key_scheduled(*state.pending));
  // While a key waits, no separator is owed; each path that cancels it sets the flag again.
  state.needs_separator = false;
}

void decide_final_key(StreamingRuntime& runtime, StreamingLoopState& state, std::uint64_t anchor_ms,
                      const settings::AfterDictationKeySettings& key, const std::string& language,
                      const StreamingEnvironment& environment) {
  CaptureReport capture = runtime.capture_report();
  FinalKeyDecisionInputs inputs{key.enabled, key.selected_key, language, state.turn_audio,
                                state.turn_audio_integrity && capture.clean()};
  FinalKeyDecision decision =
      maybe_schedule_final_key(inputs, runtime.completion_detector(), environment.supports_language);
  trace::DecisionFields fields{runtime.session_id(), state.summary.inserted_segments, key.enabled, language,
                               key.selected_key,     state.turn_audio.size(),         state.turn_audio_integrity,
                               capture.clean(),      capture.dropped_chunks,          capture.disconnected};
  log_line(environment, trace::final_key_decision(fields, decision));
  runtime.record_trace(StreamingTraceEvent::final_key_decision(state.summary.inserted_segments, decision));
  // `Suppressed` counts and resets the turn, `Incomplete` keeps the turn audio for the next
  // segment, and `Pending` schedules the key, replacing any earlier one.
  switch (decision.kind) {
    case FinalKeyDecision::Kind::Suppressed:
      state.summary.final_key_suppressions += 1;
      state.needs_separator = true;
      reset_turn(state);
      return;
    case FinalKeyDecision::Kind::Incomplete:
      state.needs_separator = true;
      return;
    case FinalKeyDecision::Kind::Pending:
      schedule(runtime, state, std::move(*decision.key), anchor_ms, environment);
      return;
  }
}

}  // namespace

// ---- The loop ----------------------------------------------------------------------------------------

StreamingEnvironment StreamingEnvironment::process() {
  return {[](std::string_view line) { debug_after_dictation_log(line); },
          [](std::string_view language) { return model_download::smart_turn_supports_language(language); }};
}

std::uint64_t end_silence_ms_for(const settings::AfterDictationKeySettings& key, std::string_view language,
                                 const LanguageSupport& supports_language) {
  // The segmenter waits `kSmartTurnEndSilenceMs` only when the key is enabled and the end-of-turn
  // model supports the language; otherwise it waits `kPlainEndSilenceMs`.
  return key.enabled && supports_language(language) ? kSmartTurnEndSilenceMs : kPlainEndSilenceMs;
}

void handle_segment(StreamingRuntime& runtime, const RawSegment& segment, StreamingLoopState& state, bool is_final,
                    const StreamingEnvironment& environment) {
  // The anchor estimates when speech ended: the clock minus the trailing silence, clamped at 0.
  // For example, a clock of 5000 ms and 12800 trailing samples at 16000 Hz (800 ms) give an anchor
  // of 4200.
  std::uint64_t speech_end = duration_ms(segment.trailing_silence_samples, segment.sample_rate);
  std::uint64_t anchor_ms = state.clock_ms > speech_end ? state.clock_ms - speech_end : 0;

  auto inserted = runtime.decode_insert_segment(segment, state.needs_separator);
  // A failed decode or insert is stored as the summary's last error and emitted; the turn, the
  // separator and any pending key stay as they were.
  if (!inserted) {
    state.summary.last_error = SegmentErrorReport{std::string(inserted.error().kind_code()), inserted.error().detail()};
    runtime.emit_error(inserted.error());
    return;
  }
  // A segment that typed nothing is not counted and changes neither the separator nor any pending
  // key.
  if (*inserted == SegmentOutcome::NothingTyped) return;

  state.summary.inserted_segments += 1;
  if (auto text = runtime.latest_inserted_text()) {
    runtime.record_trace(StreamingTraceEvent::text_produced(state.summary.inserted_segments, *text, state.clock_ms));
  }

  const auto key = runtime.after_dictation_key();
  const auto language = runtime.dictation_language();
  if (key.enabled && environment.supports_language(language)) {
    // Non-finite audio never reaches the end-of-turn model; it spoils the turn's integrity instead.
    std::vector<float> turn_samples;
    bool finite = all_finite(segment.samples);
    if (finite) {
      // Samples are checked before resampling and again after it, so neither non-finite input nor
      // non-finite output joins the turn.
      turn_samples = resample(segment.samples, segment.sample_rate, 16000);
      finite = all_finite(turn_samples);
    }
    if (!finite) {
      state.turn_audio_integrity = false;
    } else {
      state.turn_audio.insert(state.turn_audio.end(), turn_samples.begin(), turn_samples.end());
      // Only the newest `kTurnAudioLimit` samples are kept, by erasing from the front.
      if (state.turn_audio.size() > kTurnAudioLimit) {
        state.turn_audio.erase(state.turn_audio.begin(),
                               state.turn_audio.end() - static_cast<std::ptrdiff_t>(kTurnAudioLimit));
      }
    }
  }

  // The flushed last segment, or one cut without ending in silence, never gets a key decision; the
  // next insert is spaced instead.
  if (is_final || !segment.ended_by_silence) {
    state.needs_separator = true;
    return;
  }
  decide_final_key(runtime, state, anchor_ms, key, language, environment);
}

namespace {

void report_resume(StreamingRuntime& runtime, const StreamingLoopState& state, trace::ResumeStatus status,
                   const StreamingEnvironment& environment) {
  if (!state.pending) return;
  log_line(environment, trace::resume_candidate(runtime.session_id(), *state.pending, status, state.clock_ms));
}

void on_speech_flags(StreamingRuntime& runtime, StreamingLoopState& state, const SegmenterStep& step,
                     const StreamingEnvironment& environment) {
  // Resume reports are logged only while a key is pending.
  if (step.started) report_resume(runtime, state, trace::ResumeStatus::Started, environment);
  if (step.confirmed) {
    report_resume(runtime, state, trace::ResumeStatus::Confirmed, environment);
    // Confirmed speech cancels the pending key; rejected speech is only logged and leaves the key
    // in place.
    if (state.pending) {
      cancel_pending(runtime, state, PendingFinalKeyCancelReason::ResumedSpeech, environment);
      state.needs_separator = true;
    }
  } else if (step.rejected) {
    report_resume(runtime, state, trace::ResumeStatus::Rejected, environment);
  }
}

}  // namespace

SessionSummary run_streaming_loop(StreamingRuntime& runtime, AudioReceiver& receiver,
                                  const StreamingEnvironment& environment) {
  StreamingLoopState state;
  state.summary.session_id = runtime.session_id();
  const auto key = runtime.after_dictation_key();
  // The end-silence threshold is fixed once per session, while `handle_segment` reads the key
  // settings and the language again for each segment.
  SpeechSegmenter segmenter(end_silence_ms_for(key, runtime.dictation_language(), environment.supports_language));
  log_line(environment, trace::detector_selection(runtime.session_id(), runtime.detector_name()));
  log_line(environment, trace::smart_turn_endpoint_config(runtime.session_id()));

  while (auto chunk = receiver.recv()) {
    // The clock includes this chunk before segmenting, so the anchors of segments it closes are
    // measured from its end.
    state.clock_ms = saturating_add(state.clock_ms, duration_ms(chunk->samples.size(), chunk->sample_rate));
    SegmenterStep step = segmenter.push(chunk->samples, chunk->sample_rate);
    on_speech_flags(runtime, state, step, environment);
    for (auto& segment : step.segments) {
      handle_segment(runtime, segment, state, false, environment);
      // Each segment's buffer goes back to the segmenter for reuse once it has been handled.
      segmenter.recycle(std::move(segment.samples));
    }
    // Time advances only with chunks, so a due key is checked once per chunk. It is held while the
    // segmenter reports unconfirmed speech and posted on the first chunk without it.
    if (!step.unconfirmed && state.pending && state.pending->deadline_ms <= state.clock_ms) {
      post_pending(runtime, state, environment);
    }
  }

  // A key still pending at the stop is never pressed.
  if (state.pending) {
    // Cancelling before the flush means the final segment starts spaced, and as `is_final` it
    // never schedules a key.
    cancel_pending(runtime, state, PendingFinalKeyCancelReason::Stopped, environment);
    state.needs_separator = true;
  }
  // `finish` flushes the audio left in the segmenter as one last segment, if there is any.
  if (auto last = segmenter.finish()) handle_segment(runtime, *last, state, true, environment);
  log_line(environment, trace::stop_summary({state.summary.session_id, state.summary.inserted_segments,
                                             state.summary.final_key_posts, state.summary.final_key_suppressions,
                                             state.summary.last_error.has_value()}));
  return state.summary;
}

SessionSummary run_streaming_loop(StreamingRuntime& runtime, AudioReceiver& receiver) {
  return run_streaming_loop(runtime, receiver, StreamingEnvironment::process());
}

// ---- Separator ---------------------------------------------------------------------------------------

std::string segment_text_for_insert(std::string_view text, bool needs_separator) {
  // Without a separator the text is returned unchanged.
  if (!needs_separator) return std::string(text);
  if (!text.empty()) {
    std::int32_t at = 0;
    UChar32 first = 0;
    // `U8_NEXT` decodes the first code point and yields a negative value for ill-formed bytes,
    // which then get a space. Text that already starts with white space gets none, and empty text
    // becomes a single space.
    U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), first);
    if (first >= 0 && platform::unicode().is_white_space(static_cast<char32_t>(first))) return std::string(text);
  }
  std::string spaced;
  spaced.reserve(text.size() + 1);
  spaced.push_back(' ');
  spaced.append(text);
  return spaced;
}

}  // namespace kestro::engine
