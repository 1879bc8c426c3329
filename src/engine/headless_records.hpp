#pragma once
// The request and the report of a diagnostic dictation ("headless_dictate"): the strict reader of the
// request and the writers of the report and the records nested in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace kestro::engine::headless {

struct WavSource {
  std::string path;
  bool operator==(const WavSource&) const = default;
};
struct MicrophoneSource {
  std::uint32_t duration_ms = 0;
  bool operator==(const MicrophoneSource&) const = default;
};
// Tagged by "kind": "wav" or "microphone".
using HeadlessAudioSource = std::variant<WavSource, MicrophoneSource>;

inline constexpr const char* kModeEndpointOnly = "endpoint-only";
inline constexpr const char* kModeFull = "full";

struct HeadlessDictationRequest {
  HeadlessAudioSource source;
  std::optional<std::string> language;  // null: the settings' dictation language
  std::optional<std::string> model_id;  // null: the settings' active model
  std::string mode = kModeEndpointOnly;  // any text; the runner refuses the unknown ones
  std::uint32_t chunk_ms = 20;
  std::uint32_t trailing_silence_ms = 4000;
  std::optional<bool> after_dictation_enabled;
  std::optional<std::string> final_key;
  bool system_output = false;
  bool operator==(const HeadlessDictationRequest&) const = default;
};

// Members not named above are ignored; the integers must fit in 32 unsigned bits; `mode` and
// `systemOutput` may be absent but not null. The error names the member at fault. A known member given
// twice is refused when the value comes from `json_record::parse`, which keeps
// repetitions visible (other parsers keep one of them silently).
Result<HeadlessDictationRequest> read_headless_dictation_request(const Json& value);
// From JSON text, through that parser.
Result<HeadlessDictationRequest> parse_headless_dictation_request(std::string_view text);

enum class HeadlessOutputMode { Capture, System };

struct SmartTurnInferenceTrace {
  std::uint64_t segment_index = 0;  // ordinal of the inference in the run, from 1
  std::optional<float> probability;
  bool complete = false;
  std::uint64_t audio_samples = 0;
};

enum class TextOutcome { Inserted, Captured };
enum class KeyOutcome { Posted, WouldPost, Suppressed };

struct DictationStartedEvent {
  std::uint64_t sequence = 0;
  std::uint64_t at_ms = 0;
};
struct TextEvent {
  std::uint64_t sequence = 0;
  std::uint64_t at_ms = 0;
  std::uint64_t segment_index = 0;
  std::string text;
  TextOutcome outcome = TextOutcome::Captured;
};
struct AfterDictationKeyEvent {
  std::uint64_t sequence = 0;
  std::uint64_t at_ms = 0;
  std::uint64_t segment_index = 0;
  std::string key;
  KeyOutcome outcome = KeyOutcome::WouldPost;
  std::string reason;
};
struct CompletedEvent {
  std::uint64_t sequence = 0;
  std::uint64_t at_ms = 0;
};
// Tagged by "type": "dictationStarted", "text", "afterDictationKey", "completed".
using HeadlessDictationEvent = std::variant<DictationStartedEvent, TextEvent, AfterDictationKeyEvent, CompletedEvent>;

struct HeadlessError {
  std::string kind;  // the engine error's kind code
  std::string message;
};

struct HeadlessDictationReport {
  HeadlessAudioSource source;
  std::string language;
  std::string mode;
  HeadlessOutputMode output_mode = HeadlessOutputMode::Capture;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> transcripts;
  std::uint64_t inserted_segments = 0;
  std::uint64_t final_key_posts = 0;
  std::uint64_t final_key_would_posts = 0;
  std::uint64_t final_key_suppressions = 0;
  std::vector<SmartTurnInferenceTrace> smart_turn;
  std::vector<HeadlessDictationEvent> events;
  std::vector<Json> trace;  // the loop's trace records as they were built
  std::vector<HeadlessError> errors;
};

// "capture" / "system"; "inserted" / "captured"; "posted" / "wouldPost" / "suppressed".
const char* output_mode_text(HeadlessOutputMode mode);
const char* text_outcome_text(TextOutcome outcome);
const char* key_outcome_text(KeyOutcome outcome);

// Writers in the declared member order. The value form (members in byte order), as the headless host
// prints it, is `to_sorted` of these.
OrderedJson to_json(const HeadlessAudioSource& source);
OrderedJson to_json(const SmartTurnInferenceTrace& trace);
OrderedJson to_json(const HeadlessDictationEvent& event);
OrderedJson to_json(const HeadlessError& error);
OrderedJson to_json(const HeadlessDictationReport& report);

// A single-precision number as JSON in its shortest form (0.9f is written 0.9); null when not finite.
OrderedJson float_to_json(float value);

}  // namespace kestro::engine::headless
