#pragma once
// The streaming worker of a dictation session: it receives the capture's chunks, cuts them into speech
// segments by their energy, has its runtime recognise and type each one, decides after each typed
// segment whether the after-dictation key is due, and presses a pending key when the audio clock reaches
// its deadline. Time here is audio time: a millisecond clock advanced by the length of every chunk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "engine/after_dictation.hpp"
#include "engine/audio.hpp"
#include "engine/state.hpp"
#include "settings/settings.hpp"

namespace kestro::engine {

// A finished segment: everything from the pre-roll to the end, trailing silence included.
struct RawSegment {
  std::vector<float> samples;
  std::uint64_t trailing_silence_samples = 0;
  std::uint32_t sample_rate = 0;
  bool ended_by_silence = false;
};

struct SegmentErrorReport {
  std::string kind;     // the kind code
  std::string message;  // the error's detail
  bool operator==(const SegmentErrorReport&) const = default;
};

struct SessionSummary {
  std::uint64_t session_id = 0;
  std::uint64_t inserted_segments = 0;
  std::uint64_t final_key_posts = 0;
  std::uint64_t final_key_suppressions = 0;
  std::optional<SegmentErrorReport> last_error;
  bool operator==(const SessionSummary&) const = default;
};

struct CaptureReport {
  std::uint64_t dropped_chunks = 0;
  bool disconnected = false;
  bool clean() const { return dropped_chunks == 0 && !disconnected; }
};

// A trace record: a JSON object tagged by "type" (its members sort by name wherever it is written).
struct StreamingTraceEvent {
  Json value;

  static StreamingTraceEvent text_produced(std::uint64_t segment_index, std::string_view text, std::uint64_t at_ms);
  static StreamingTraceEvent final_key_decision(std::uint64_t segment_index, const FinalKeyDecision& decision);
  static StreamingTraceEvent final_key_scheduled(const PendingFinalKey& pending);
  static StreamingTraceEvent final_key_emitted(const PendingFinalKey& pending, const FinalKeyOutcome& outcome,
                                               std::uint64_t at_ms);
  bool operator==(const StreamingTraceEvent&) const = default;
};

enum class SegmentOutcome { Typed, NothingTyped };

// What differs between the desktop application and the headless runner.
class StreamingRuntime {
 public:
  virtual ~StreamingRuntime() = default;
  virtual std::uint64_t session_id() const = 0;
  virtual std::string dictation_language() const = 0;
  virtual settings::AfterDictationKeySettings after_dictation_key() const = 0;
  virtual CaptureReport capture_report() const = 0;
  virtual std::string detector_name() const = 0;
  virtual CompletionDetector& completion_detector() = 0;
  virtual FinalKeyPoster& final_key_poster() = 0;
  // Recognise, prefix the separator when asked (`segment_text_for_insert`), type and announce.
  virtual EngineResult<SegmentOutcome> decode_insert_segment(const RawSegment& segment, bool needs_separator) = 0;
  virtual void emit_error(const EngineError& error) = 0;
  virtual std::optional<std::string> latest_inserted_text() { return std::nullopt; }
  virtual void record_trace(StreamingTraceEvent event) { (void)event; }
};

// ---- The energy segmenter ----------------------------------------------------------------------------

inline constexpr float kInitialNoiseFloor = 0.003f;
inline constexpr std::uint64_t kMaxSegmentSeconds = 12;

// The segmenter's sample counts at one rate.
struct SegmenterLimits {
  std::uint64_t pre_roll = 0;      // 160 ms
  std::uint64_t confirmation = 0;  // 180 ms voiced
  std::uint64_t end_silence = 0;   // the end-silence time
  std::uint64_t max_segment = 0;   // 12 s
};
SegmenterLimits segmenter_limits(std::uint32_t rate, std::uint64_t end_silence_ms);

struct SegmenterStep {
  std::vector<RawSegment> segments;
  bool started = false;      // speech began in this chunk
  bool confirmed = false;    // speech became confirmed in this chunk
  bool rejected = false;     // an unconfirmed start was discarded
  bool unconfirmed = false;  // after this chunk: speech has begun and is not confirmed
};

// The most recent samples up to a fixed count, kept in place: pushing a chunk overwrites the oldest
// samples instead of moving the rest to the front.
class RecentSamples {
 public:
  // Empties the buffer and sets how many samples it keeps.
  void reset(std::size_t capacity);
  void clear() { start_ = size_ = 0; }
  void push(std::span<const float> samples);
  // Appends the held samples to `out`, oldest first.
  void append_to(std::vector<float>& out) const;
  std::size_t size() const { return size_; }

 private:
  std::vector<float> buffer_;
  std::size_t start_ = 0;  // the oldest sample
  std::size_t size_ = 0;
};

class SpeechSegmenter {
 public:
  explicit SpeechSegmenter(std::uint64_t end_silence_ms) : end_silence_ms_(end_silence_ms) {}

  SegmenterStep push(std::span<const float> samples, std::uint32_t rate);
  // At the end of the session: the confirmed speech in progress, if any. Unconfirmed speech is dropped.
  std::optional<RawSegment> finish();
  // Takes back the samples of a segment that has been handled, so that the next segment is collected in
  // memory that is already in use instead of in fresh pages.
  void recycle(std::vector<float> samples);

  float noise_floor() const { return noise_floor_; }
  bool in_speech() const { return in_speech_; }
  bool confirmed() const;
  std::size_t pre_roll_size() const { return pre_roll_.size(); }

 private:
  bool is_voiced(float rms) const;
  void update_noise_floor(float rms, bool voiced);
  RawSegment take_segment(bool ended_by_silence);
  void finish_into(SegmenterStep& step, bool ended_by_silence);
  void start_speech(std::span<const float> samples, const SegmenterLimits& limits);
  void take_rate(std::uint32_t rate);
  void clear();

  std::uint64_t end_silence_ms_;
  std::vector<float> segment_;
  std::vector<float> spare_;  // a handled segment's room, for the next one
  RecentSamples pre_roll_;
  std::optional<std::uint32_t> rate_;
  std::uint64_t voiced_samples_ = 0;
  std::uint64_t silence_samples_ = 0;
  float noise_floor_ = kInitialNoiseFloor;
  bool in_speech_ = false;
};

// ---- The loop ----------------------------------------------------------------------------------------

inline constexpr std::size_t kTurnAudioLimit = 128000;  // 8 s at 16 kHz

// What the loop reads from the process: the trace facility and Smart Turn's language list.
struct StreamingEnvironment {
  TraceLog log;
  LanguageSupport supports_language;
  static StreamingEnvironment process();
};

struct StreamingLoopState {
  SessionSummary summary;
  bool needs_separator = false;
  std::optional<PendingFinalKey> pending;
  std::vector<float> turn_audio;  // 16 kHz, the current turn
  bool turn_audio_integrity = true;
  std::uint64_t clock_ms = 0;
};

std::uint64_t end_silence_ms_for(const settings::AfterDictationKeySettings& key, std::string_view language,
                                 const LanguageSupport& supports_language);

// Returns once the queue is closed and drained.
SessionSummary run_streaming_loop(StreamingRuntime& runtime, AudioReceiver& receiver,
                                  const StreamingEnvironment& environment);
SessionSummary run_streaming_loop(StreamingRuntime& runtime, AudioReceiver& receiver);

void handle_segment(StreamingRuntime& runtime, const RawSegment& segment, StreamingLoopState& state, bool is_final,
                    const StreamingEnvironment& environment);

// With the flag: one space in front unless the text begins with Unicode white space; "" becomes " ".
std::string segment_text_for_insert(std::string_view text, bool needs_separator);

}  // namespace kestro::engine
