#pragma once
// Microphone capture for one dictation session: a capture thread opens the input device in its default
// configuration, the audio callback turns every buffer into a mono float chunk and hands it to a bounded
// queue without waiting, and the session's streaming worker drains the queue. Also the device list of the
// settings pages.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "engine/audio_channel.hpp"
#include "engine/state.hpp"
#include "platform/audio.hpp"

namespace kestro::engine {

// Mono samples, normally in -1.0 to 1.0, at the device stream's rate. Never empty.
struct AudioChunk {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// Written by the audio callback, read by the session.
struct CaptureIntegrity {
  std::atomic<std::uint64_t> dropped_chunks{0};
  std::atomic<bool> disconnected{false};
};

inline constexpr std::size_t kAudioQueueCapacity = 2048;

using AudioSender = ChannelSender<AudioChunk>;
using AudioReceiver = ChannelReceiver<AudioChunk>;

inline std::pair<AudioSender, AudioReceiver> make_audio_queue() {
  return make_channel<AudioChunk>(kAudioQueueCapacity);
}

// The audio callback's hand-off: never waits; a full queue costs the chunk (counted), a vanished receiver
// marks the capture disconnected. Empty sample sequences are ignored.
void send_chunk(const AudioSender& sender, std::vector<float> samples, std::uint32_t sample_rate,
                CaptureIntegrity& integrity);

// One output sample per group of `channels` interleaved samples (the last group may be short); each is
// the group's sum divided by the channel count.
std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels);

float i16_to_f32(std::int16_t sample);
float u16_to_f32(std::uint16_t sample);
std::vector<float> samples_to_f32(const platform::InputSamples& samples);
// The chunk of one delivered buffer: `downmix(samples_to_f32(samples), channels)` (the converted samples
// themselves for one channel), in one pass and one buffer.
std::vector<float> mono_f32(const platform::InputSamples& samples, std::uint16_t channels);

using AudioHostFactory = std::function<std::shared_ptr<platform::AudioHost>()>;

class StreamingCapture {
 public:
  // Opens the named input device (exactly that one) or, without a name, the default input device, and
  // returns once the stream plays. Every failure is a `Capture` error.
  static EngineResult<StreamingCapture> start(std::optional<std::string> device_name,
                                        const AudioHostFactory& host = platform::default_audio_host);

  StreamingCapture(StreamingCapture&& other) noexcept = default;
  StreamingCapture& operator=(StreamingCapture&&) = delete;
  StreamingCapture(const StreamingCapture&) = delete;
  StreamingCapture& operator=(const StreamingCapture&) = delete;
  // Sets `stop` and joins a thread not joined yet, discarding its outcome.
  ~StreamingCapture();

  // Waits for the capture thread; `stop` must be set first, or this waits until somebody sets it.
  EngineResult<void> join();

  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<CaptureIntegrity> integrity;
  // Moved to the streaming worker by the session.
  std::optional<AudioReceiver> receiver;

  struct Outcome;

 private:
  StreamingCapture() = default;

  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

struct InputDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  bool operator==(const InputDevice&) const = default;
};

OrderedJson to_ordered_json(const InputDevice& device);
OrderedJson to_ordered_json(const std::vector<InputDevice>& devices);

// Input devices sorted by their lower-case names, ties by the names themselves.
Result<std::vector<InputDevice>> list_input_devices_on(platform::AudioHost& host);
Result<std::vector<InputDevice>> list_input_devices();

}  // namespace kestro::engine
