// The after-dictation trace lines: one facility that writes whole lines, and the texts of the lines.

#include <unistd.h>

#include <string>

#include "app/diagnostics.hpp"
#include "engine/after_dictation.hpp"

namespace kestro::engine {

namespace {

// Every line that debug_after_dictation_log writes starts with this prefix, placed in front of the
// caller's text.
constexpr std::string_view kTracePrefix = "[after-dictation] ";
// Tracing is on only when the environment lookup for this variable gives a result that tests true;
// the value itself is never read.
constexpr const char* kTraceVariable = "KESTRO_DEBUG_AFTER_DICTATION";

// Builds "event=NAME k=v k=v ...": values are written plainly.
class Line {
 public:
  // Every line starts with "event=" and the event name, and each field adds " name=value" after
  // it. For example, Line("x").field("a", std::uint64_t{1}) gives "event=x a=1".
  explicit Line(std::string_view event) { text_.append("event=").append(event); }
  // Returns *this so that calls can be chained. The value is appended as given, without quotes or
  // escaping.
  Line& field(std::string_view name, std::string_view value) {
    text_.append(" ").append(name).append("=").append(value);
    return *this;
  }
  // This overload is needed because a string literal converts to bool by a standard conversion,
  // which C++ prefers over the user-defined conversion to string_view. Without it, a literal such
  // as "0.80" would be written as "true".
  Line& field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
  Line& field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
  // Unsigned integers are written in decimal through std::to_string, so 42 becomes "42".
  Line& field(std::string_view name, std::uint64_t value) { return field(name, std::to_string(value)); }
  // Goes through the const char* overload, so the value is written as the word "true" or "false".
  Line& field(std::string_view name, bool value) { return field(name, value ? "true" : "false"); }
  // Moves the text out, so each Line is taken once, at the end of its chain. The Line is left in a
  // valid but unspecified state.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Builds the fields shared by all pending-key events: the event name "final_key_pending", then
// session, segment index, key, kind and status. The Line is returned untaken so that each caller
// can append its own fields before take().
Line pending_line(std::uint64_t session_id, const PendingFinalKey& pending, std::string_view status) {
  Line line("final_key_pending");
  line.field("session_id", session_id).field("segment_index", pending.segment_index);
  line.field("key", debug_form(pending.key)).field("kind", pending_kind_name(pending.kind));
  line.field("status", status);
  return line;
}

}  // namespace

// Builds prefix, line and newline in one buffer sized exactly for them. With the 18-character
// prefix, a 10-character line needs 29 bytes, so the buffer is never reallocated.
void debug_after_dictation_log(std::string_view line, const app::EnvLookup& env, int fd) {
  if (!env(kTraceVariable)) return;
  std::string text;
  text.reserve(kTracePrefix.size() + line.size() + 1);
  text.append(kTracePrefix).append(line).push_back('\n');
  // One write per line, so that lines of different threads never interleave within a line.
  app::write_whole(fd, text);
}

// Same as the three-argument form, but reads the process environment and writes to standard error.
void debug_after_dictation_log(std::string_view line) {
  debug_after_dictation_log(line, app::process_env, STDERR_FILENO);
}

namespace trace {

// The model id comes from kSmartTurnModelId, so this line names the same model whatever detector
// text is passed in.
std::string detector_selection(std::uint64_t session_id, std::string_view detector) {
  return Line("detector_selection")
      .field("session_id", session_id)
      .field("detector", detector)
      .field("model_id", kSmartTurnModelId)
      .take();
}

// The completion threshold is fixed text, "0.80"; the other values are the named constants as they
// are compiled in.
std::string smart_turn_endpoint_config(std::uint64_t session_id) {
  return Line("smart_turn_endpoint_config")
      .field("session_id", session_id)
      .field("vad_stop_ms", kSmartTurnEndSilenceMs)
      .field("completion_threshold", "0.80")
      .field("complete_delay_ms", kCompletionDelayMs)
      .field("post_text_guard_ms", kPostTextGuardMs)
      .take();
}

// stop_requested is always false in this event; the decision is written in its debug_form.
std::string final_key_decision(const DecisionFields& fields, const FinalKeyDecision& decision) {
  return Line("final_key_decision")
      .field("session_id", fields.session_id)
      .field("segment_index", fields.segment_index)
      .field("enabled", fields.enabled)
      .field("language", fields.language)
      .field("key", fields.key)
      .field("turn_audio_samples", fields.turn_audio_samples)
      .field("turn_audio_integrity_ok", fields.turn_audio_integrity_ok)
      .field("capture_clean", fields.capture_clean)
      .field("dropped_chunks", fields.dropped_chunks)
      .field("disconnected", fields.disconnected)
      .field("stop_requested", false)
      .field("decision", debug_form(decision))
      .take();
}

// The scheduled event adds the anchor and the deadline that were computed for the pending key.
std::string pending_scheduled(std::uint64_t session_id, const PendingFinalKey& pending) {
  return pending_line(session_id, pending, "scheduled")
      .field("anchor_ms", pending.anchor_ms)
      .field("deadline_ms", pending.deadline_ms)
      .take();
}

// The reason is written by name through cancel_reason_name, after the shared pending fields.
std::string pending_cancelled(std::uint64_t session_id, const PendingFinalKey& pending,
                              PendingFinalKeyCancelReason reason) {
  return pending_line(session_id, pending, "cancelled")
      .field("reason", cancel_reason_name(reason))
      .field("anchor_ms", pending.anchor_ms)
      .field("deadline_ms", pending.deadline_ms)
      .take();
}

// posted is true only when the outcome holds a posted value; now_ms allows the elapse time to be
// compared with the deadline_ms of the scheduled event.
std::string pending_elapsed(std::uint64_t session_id, const PendingFinalKey& pending, std::uint64_t now_ms,
                            const FinalKeyOutcome& outcome) {
  return pending_line(session_id, pending, "elapsed")
      .field("posted", outcome.posted.has_value())
      .field("now_ms", now_ms)
      .field("outcome", debug_form(outcome))
      .take();
}

std::string resume_candidate(std::uint64_t session_id, const PendingFinalKey& pending, ResumeStatus status,
                             std::uint64_t now_ms) {
  // Indexed by the enum's underlying value, so the order here must match ResumeStatus's
  // enumerators as 0, 1 and 2. A value outside 0 to 2 would read past the array.
  static constexpr std::string_view kStatus[] = {"started", "confirmed", "rejected"};
  return Line("final_key_resume_candidate")
      .field("session_id", session_id)
      .field("segment_index", pending.segment_index)
      .field("status", kStatus[static_cast<std::size_t>(status)])
      .field("now_ms", now_ms)
      .field("deadline_ms", pending.deadline_ms)
      .take();
}

// The error field appears only when an error is present, so a successful post has no error key at
// all.
std::string native_post(std::uint64_t session_id, std::uint64_t segment_index, const FinalKey& key,
                        std::string_view status, std::optional<FinalKeyPostError> error) {
  Line line("native_post");
  line.field("session_id", session_id).field("segment_index", segment_index);
  line.field("key", debug_form(key)).field("status", status);
  if (error) line.field("error", post_error_name(*error));
  return line.take();
}

// stop_native_post is always false, and the reason is fixed text; only the counters and the last
// error vary.
std::string stop_summary(const StopSummaryFields& fields) {
  return Line("stop_summary")
      .field("session_id", fields.session_id)
      .field("inserted_segments", fields.inserted_segments)
      .field("final_key_posts", fields.final_key_posts)
      .field("final_key_suppressions", fields.final_key_suppressions)
      .field("last_error", fields.last_error)
      .field("stop_native_post", false)
      .field("reason", "segment_final_key_lifecycle")
      .take();
}

}  // namespace trace

}  // namespace kestro::engine
