#include "engine/headless_records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace kestro::engine::headless {
namespace {

// ---------------------------------------------------------------------------------------------------
// Reading

std::string mismatch(std::string_view member, const Json& found, std::string_view expected) {
  return std::string(member) + ": invalid type: " + json_type_name(found) + ", expected " + std::string(expected);
}

std::string missing(std::string_view member) { return "missing field `" + std::string(member) + "`"; }

const Json* member_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

Status read_u32(const Json& value, const char* name, std::uint32_t& out) {
  if (!value.is_number() || !is_json_integer(value)) return fail(mismatch(name, value, "u32"));
  const auto number = as_u32(value);
  if (!number) return fail(std::string(name) + ": invalid value: integer `" + value.dump() + "`, expected u32");
  out = *number;
  return {};
}

Status read_text(const Json& value, const char* name, std::string& out) {
  if (!value.is_string()) return fail(mismatch(name, value, "a string"));
  out = value.get<std::string>();
  return {};
}

Status read_bool(const Json& value, const char* name, bool& out) {
  if (!value.is_boolean()) return fail(mismatch(name, value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Status read_optional_text(const Json& value, const char* name, std::optional<std::string>& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return fail(mismatch(name, value, "a string or null"));
  out = value.get<std::string>();
  return {};
}

Status read_optional_bool(const Json& value, const char* name, std::optional<bool>& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return fail(mismatch(name, value, "a boolean or null"));
  out = value.get<bool>();
  return {};
}

// Calls `read` with the member when it is present, and fails when a required one is absent.
Status with_member(const Json& object, const char* name, bool required, const std::function<Status(const Json&)>& read) {
  const Json* member = member_of(object, name);
  if (member == nullptr) return required ? Status(fail(missing(name))) : Status();
  return read(*member);
}

Result<HeadlessAudioSource> read_source(const Json& value) {
  if (!value.is_object()) return fail(mismatch("source", value, "internally tagged enum HeadlessAudioSource"));
  std::string kind;
  KESTRO_TRY(with_member(value, "kind", true, [&](const Json& v) { return read_text(v, "kind", kind); }));
  if (kind == "wav") {
    WavSource wav;
    KESTRO_TRY(with_member(value, "path", true, [&](const Json& v) { return read_text(v, "path", wav.path); }));
    return wav;
  }
  if (kind == "microphone") {
    MicrophoneSource microphone;
    KESTRO_TRY(with_member(value, "durationMs", true,
                           [&](const Json& v) { return read_u32(v, "durationMs", microphone.duration_ms); }));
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

Result<HeadlessDictationRequest> read_headless_dictation_request(const Json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + json_type_name(value) + ", expected struct HeadlessDictationRequest");
  }
  HeadlessDictationRequest request;
  const Json* source = member_of(value, "source");
  if (source == nullptr) return fail(missing("source"));
  auto read = read_source(*source);
  if (!read) return fail(read.error());
  request.source = std::move(*read);
  KESTRO_TRY(with_member(value, "language", false,
                         [&](const Json& v) { return read_optional_text(v, "language", request.language); }));
  KESTRO_TRY(with_member(value, "modelId", false,
                         [&](const Json& v) { return read_optional_text(v, "modelId", request.model_id); }));
  KESTRO_TRY(with_member(value, "mode", false, [&](const Json& v) { return read_text(v, "mode", request.mode); }));
  KESTRO_TRY(with_member(value, "chunkMs", false, [&](const Json& v) { return read_u32(v, "chunkMs", request.chunk_ms); }));
  KESTRO_TRY(with_member(value, "trailingSilenceMs", false,
                         [&](const Json& v) { return read_u32(v, "trailingSilenceMs", request.trailing_silence_ms); }));
  KESTRO_TRY(with_member(value, "afterDictationEnabled", false, [&](const Json& v) {
    return read_optional_bool(v, "afterDictationEnabled", request.after_dictation_enabled);
  }));
  KESTRO_TRY(with_member(value, "finalKey", false,
                         [&](const Json& v) { return read_optional_text(v, "finalKey", request.final_key); }));
  KESTRO_TRY(with_member(value, "systemOutput", false,
                         [&](const Json& v) { return read_bool(v, "systemOutput", request.system_output); }));
  return request;
}

Result<HeadlessDictationRequest> parse_headless_dictation_request(std::string_view text) {
  JsonParseOptions options;
  options.reject_duplicate_members = true;
  auto value = parse_json(text, options);
  if (!value) return fail(value.error());
  return read_headless_dictation_request(*value);
}

const char* output_mode_text(HeadlessOutputMode mode) {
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
  return "suppressed";
}

OrderedJson float_to_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest text that reads back as this float, carried as the double nearest to that text, so
  // the writer (shortest form of a double) prints the same digits.
  char digits[64];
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
  json["trace"] = list_json(report.trace, [](const Json& record) { return to_ordered(record); });
  json["errors"] = list_json(report.errors, [](const HeadlessError& e) { return to_json(e); });
  return json;
}

}  // namespace kestro::engine::headless
