/*
 * Reads a diagnostic dictation request from a parsed JSON value, and writes the report and the
 * records nested in it as JSON objects whose members keep a fixed order. Each member is read
 * through `optional_member` or `required_member`. These look the member up with `json_record`, run
 * a reader on its value, and put the member's name in front of the reader's error. The audio
 * source is a variant chosen by its "kind" text. Writing builds `OrderedJson` objects member by
 * member, visits the source and event variants with one lambda per alternative, and turns floats
 * into the double of their shortest decimal text.
 */
#include "engine/headless_records.hpp"

#include "app/json_record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace kestro::engine::headless {
namespace {

// ---------------------------------------------------------------------------------------------------
// Reading

namespace record = json_record;

// Turns an error from a reader into one that names the member whose value it refused, ahead of the
// reader's own cause.
Status in_member(std::string_view name, const std::string& cause) { return fail("field `" + std::string(name) + "`", cause); }

// Reads member `name` with `read` when present; a value of the wrong type fails naming the member.
template <class T, class Reader>
Status optional_member(const Json& object, std::string_view name, T& out, Reader read) {
  // An error from the lookup itself, such as a known member given twice, passes through without
  // the member prefix.
  auto found = record::member(object, name);
  if (!found) return fail(found.error());
  // A null pointer means the member is absent, so `out` keeps the value it came with: an absent
  // "chunkMs" leaves the request's 20.
  if (*found == nullptr) return {};
  auto value = read(**found);
  if (!value) return in_member(name, value.error());
  out = std::move(*value);
  return {};
}

template <class T, class Reader>
Status required_member(const Json& object, std::string_view name, T& out, Reader read) {
  // `record::required` already fails when the member is absent, so every value that reaches the
  // reader is present, though it may be null.
  auto found = record::required(object, name);
  if (!found) return fail(found.error());
  auto value = read(**found);
  if (!value) return in_member(name, value.error());
  out = std::move(*value);
  return {};
}

Result<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return fail("invalid type: " + json_type_name(value) + ", expected a boolean");
  return value.get<bool>();
}

// Members that may hold null, which reads as "not given".
template <class Reader>
auto nullable(Reader read, const char* expected) {
  // The lambda returns an optional of whatever the inner reader yields, so `nullable(record::text,
  // ...)` gives `std::optional<std::string>`. When the inner reader fails, its cause is replaced
  // by a type error that lists the expected forms: a number given for "language" fails "expected a
  // string or null".
  return [read, expected](const Json& value) -> Result<std::optional<std::decay_t<decltype(*read(value))>>> {
    if (value.is_null()) return std::nullopt;
    auto inner = read(value);
    if (!inner) return fail("invalid type: " + json_type_name(value) + ", expected " + expected);
    return std::optional(std::move(*inner));
  };
}

// "kind" is read first, and then only the members of the chosen variant. A "path" next to
// "microphone" is ignored, and any other kind text is refused.
Result<HeadlessAudioSource> read_source(const Json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + json_type_name(value) + ", expected internally tagged enum HeadlessAudioSource");
  }
  std::string kind;
  KESTRO_TRY(required_member(value, "kind", kind, record::text));
  if (kind == "wav") {
    WavSource wav;
    KESTRO_TRY(required_member(value, "path", wav.path, record::text));
    return wav;
  }
  if (kind == "microphone") {
    MicrophoneSource microphone;
    KESTRO_TRY(required_member(value, "durationMs", microphone.duration_ms, record::u32));
    return microphone;
  }
  return fail("unknown variant `" + kind + "`, expected `wav` or `microphone`");
}

// ---------------------------------------------------------------------------------------------------
// Writing

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// These members come first in every event object. The variant writers append their own members
// after them, which fixes the order in which they are printed.
OrderedJson event_json(std::string_view type, std::uint64_t sequence, std::uint64_t at_ms) {
  OrderedJson json = OrderedJson::object();
  json["type"] = type;
  json["sequence"] = sequence;
  json["atMs"] = at_ms;
  return json;
}

template <class T, class F>
OrderedJson list_json(const std::vector<T>& items, F&& write) {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) list.push_back(write(item));
  return list;
}

}  // namespace

// Members are read in turn and the first failure ends the read. Unlike "language" or "modelId",
// "mode" and "systemOutput" have no `nullable` wrapper, so a JSON null for them fails the reader
// instead of meaning "not given".
Result<HeadlessDictationRequest> read_headless_dictation_request(const Json& value) {
  KESTRO_TRY(record::expect_object(value, "HeadlessDictationRequest"));
  HeadlessDictationRequest request;
  KESTRO_TRY(required_member(value, "source", request.source, read_source));
  KESTRO_TRY(optional_member(value, "language", request.language, nullable(record::text, "a string or null")));
  KESTRO_TRY(optional_member(value, "modelId", request.model_id, nullable(record::text, "a string or null")));
  KESTRO_TRY(optional_member(value, "mode", request.mode, record::text));
  KESTRO_TRY(optional_member(value, "chunkMs", request.chunk_ms, record::u32));
  KESTRO_TRY(optional_member(value, "trailingSilenceMs", request.trailing_silence_ms, record::u32));
  KESTRO_TRY(optional_member(value, "afterDictationEnabled", request.after_dictation_enabled,
                             nullable(boolean, "a boolean or null")));
  KESTRO_TRY(optional_member(value, "finalKey", request.final_key, nullable(record::text, "a string or null")));
  KESTRO_TRY(optional_member(value, "systemOutput", request.system_output, boolean));
  return request;
}

Result<HeadlessDictationRequest> parse_headless_dictation_request(std::string_view text) {
  auto value = record::parse(text);
  if (!value) return fail(value.error());
  return read_headless_dictation_request(*value);
}

const char* output_mode_text(HeadlessOutputMode mode) {
  // Every mode other than `System` is written "capture".
  return mode == HeadlessOutputMode::System ? "system" : "capture";
}

const char* text_outcome_text(TextOutcome outcome) {
  return outcome == TextOutcome::Inserted ? "inserted" : "captured";
}

const char* key_outcome_text(KeyOutcome outcome) {
  switch (outcome) {
    case KeyOutcome::Posted: return "posted";
    case KeyOutcome::WouldPost: return "wouldPost";
    case KeyOutcome::Suppressed: return "suppressed";
  }
  // Reached only with a value outside the three enumerators, for example one cast from an integer.
  return "suppressed";
}

OrderedJson float_to_json(float value) {
  // JSON has no form for NaN or infinity, so these become null.
  if (!std::isfinite(value)) return nullptr;
  // The shortest text that reads back as this float, carried as the double nearest to that text, so
  // the writer (shortest form of a double) prints the same digits.
  char digits[64];
  // The end given to `to_chars` is one short of the buffer, which leaves room for the terminator
  // written next. Worked example: 0.9f is exactly 0.89999997615814208984375. Widened directly to a
  // double, it would print as 0.8999999761581421. Through this path, `to_chars` gives "0.9" and
  // `strtod` gives the double 0.9, which prints as 0.9.
  const auto written = std::to_chars(digits, digits + sizeof digits - 1, value);
  *written.ptr = '\0';
  return std::strtod(digits, nullptr);
}

OrderedJson to_json(const HeadlessAudioSource& source) {
  OrderedJson json = OrderedJson::object();
  std::visit(Overloaded{
                 [&](const WavSource& wav) {
                   json["kind"] = "wav";
                   json["path"] = wav.path;
                 },
                 [&](const MicrophoneSource& microphone) {
                   json["kind"] = "microphone";
                   json["durationMs"] = microphone.duration_ms;
                 },
             },
             source);
  return json;
}

OrderedJson to_json(const SmartTurnInferenceTrace& trace) {
  OrderedJson json = OrderedJson::object();
  json["segmentIndex"] = trace.segment_index;
  // An absent probability is written as an explicit null, not omitted, so the member is always
  // there.
  json["probability"] = trace.probability ? float_to_json(*trace.probability) : OrderedJson(nullptr);
  json["complete"] = trace.complete;
  json["audioSamples"] = trace.audio_samples;
  return json;
}

OrderedJson to_json(const HeadlessDictationEvent& event) {
  return std::visit(Overloaded{
                        [](const DictationStartedEvent& e) { return event_json("dictationStarted", e.sequence, e.at_ms); },
                        [](const TextEvent& e) {
                          auto json = event_json("text", e.sequence, e.at_ms);
                          json["segmentIndex"] = e.segment_index;
                          json["text"] = e.text;
                          json["outcome"] = text_outcome_text(e.outcome);
                          return json;
                        },
                        [](const AfterDictationKeyEvent& e) {
                          auto json = event_json("afterDictationKey", e.sequence, e.at_ms);
                          json["segmentIndex"] = e.segment_index;
                          json["key"] = e.key;
                          json["outcome"] = key_outcome_text(e.outcome);
                          json["reason"] = e.reason;
                          return json;
                        },
                        [](const CompletedEvent& e) { return event_json("completed", e.sequence, e.at_ms); },
                    },
                    event);
}

OrderedJson to_json(const HeadlessError& error) {
  OrderedJson json = OrderedJson::object();
  json["kind"] = error.kind;
  json["message"] = error.message;
  return json;
}

OrderedJson to_json(const HeadlessDictationReport& report) {
  OrderedJson json = OrderedJson::object();
  json["source"] = to_json(report.source);
  json["language"] = report.language;
  json["mode"] = report.mode;
  json["outputMode"] = output_mode_text(report.output_mode);
  json["durationMs"] = report.duration_ms;
  json["transcripts"] = list_json(report.transcripts, [](const std::string& text) { return OrderedJson(text); });
  json["insertedSegments"] = report.inserted_segments;
  json["finalKeyPosts"] = report.final_key_posts;
  json["finalKeyWouldPosts"] = report.final_key_would_posts;
  json["finalKeySuppressions"] = report.final_key_suppressions;
  json["smartTurn"] = list_json(report.smart_turn, [](const SmartTurnInferenceTrace& t) { return to_json(t); });
  json["events"] = list_json(report.events, [](const HeadlessDictationEvent& e) { return to_json(e); });
  // Trace records are kept as plain `Json` and are converted here with `to_ordered`, so their
  // inner member order comes from that conversion.
  json["trace"] = list_json(report.trace, [](const Json& record) { return to_ordered(record); });
  json["errors"] = list_json(report.errors, [](const HeadlessError& e) { return to_json(e); });
  return json;
}

}  // namespace kestro::engine::headless
