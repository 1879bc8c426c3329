/*
 * Turns microphone input into mono float chunks on a bounded audio queue. StreamingCapture::start
 * runs a capture thread that picks the default device, or one by name, accepts only I16, U16 or
 * F32 input, and builds a stream whose callback mixes each buffer to mono and sends it. Dropped
 * and refused chunks are recorded in a shared CaptureIntegrity. The thread reports startup once on
 * a one-slot channel that start waits for, then polls the stop flag every 20 ms; the thread's
 * result, and whether it threw, reach join through a shared Outcome. Input devices can also be
 * listed, sorted case-insensitively.
 */
#include "engine/audio.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/unicode.hpp"

namespace kestro::engine {

// Empty buffers are never sent. A full queue loses the chunk and counts it in dropped_chunks; any
// other refusal marks the capture as disconnected. Capture goes on in both cases.
void send_chunk(const AudioSender& sender, std::vector<float> samples, std::uint32_t sample_rate,
                CaptureIntegrity& integrity) {
  if (samples.empty()) return;
  auto refused = sender.try_send(AudioChunk{std::move(samples), sample_rate});
  if (!refused) return;
  if (refused->first == TrySendError::Full) {
    integrity.dropped_chunks.fetch_add(1);
  } else {
    integrity.disconnected.store(true);
  }
}

namespace {

// Each sample converted as it is summed into its group.
template <class T, class Convert>
std::vector<float> downmix_converted(std::span<const T> interleaved, std::uint16_t channels, Convert convert) {
  std::vector<float> mono;
  // Frames are counted by ceiling division, so 7 samples over 2 channels give 4 frames. A trailing
  // partial frame is still divided by the full channel count, so a lone 0.5 becomes 0.25.
  mono.reserve((interleaved.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < interleaved.size(); start += channels) {
    std::size_t end = std::min(interleaved.size(), start + channels);
    // Starting at -0.0f keeps a frame of all negative zeros at -0.0, because +0 plus -0 would give
    // +0.
    float sum = -0.0f;
    for (std::size_t i = start; i < end; ++i) sum += convert(interleaved[i]);
    // Each output sample is the mean of its frame; for example, stereo samples 0.2 and 0.4 give
    // 0.3.
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

}  // namespace

std::vector<float> downmix(std::span<const float> interleaved, std::uint16_t channels) {
  // Zero or one channel is copied unchanged, so a channel count of 0 never becomes a step size or
  // a divisor.
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  return downmix_converted(interleaved, channels, [](float sample) { return sample; });
}

// -32768 maps to exactly -1.0, and 32767 to just under 1.0.
float i16_to_f32(std::int16_t sample) { return static_cast<float>(sample) / 32768.0f; }

// The unsigned midpoint 32768 maps to 0.0; 0 maps to -1.0, and 65535 to just under 1.0.
float u16_to_f32(std::uint16_t sample) { return (static_cast<float>(sample) - 32768.0f) / 32768.0f; }

std::vector<float> samples_to_f32(const platform::InputSamples& samples) {
  struct Convert {
    std::vector<float> operator()(std::span<const std::int16_t> in) const {
      std::vector<float> out(in.size());
      std::transform(in.begin(), in.end(), out.begin(), i16_to_f32);
      return out;
    }
    std::vector<float> operator()(std::span<const std::uint16_t> in) const {
      std::vector<float> out(in.size());
      std::transform(in.begin(), in.end(), out.begin(), u16_to_f32);
      return out;
    }
    std::vector<float> operator()(std::span<const float> in) const { return {in.begin(), in.end()}; }
  };
  // std::visit picks the converter that matches the span type the variant holds.
  return std::visit(Convert{}, samples);
}

std::vector<float> mono_f32(const platform::InputSamples& samples, std::uint16_t channels) {
  // One channel, or none, needs only the conversion, with no mixing.
  if (channels <= 1) return samples_to_f32(samples);
  struct Mix {
    std::uint16_t channels;
    std::vector<float> operator()(std::span<const std::int16_t> in) const {
      return downmix_converted(in, channels, i16_to_f32);
    }
    std::vector<float> operator()(std::span<const std::uint16_t> in) const {
      return downmix_converted(in, channels, u16_to_f32);
    }
    std::vector<float> operator()(std::span<const float> in) const { return downmix(in, channels); }
  };
  return std::visit(Mix{channels}, samples);
}

namespace {

using ReadySender = ChannelSender<Status>;

// These are the three sample types the converters can handle; open_stream rejects any other format
// before a stream is built.
bool accepted_format(platform::SampleFormat format) {
  using platform::SampleFormat;
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

// The callback runs on the audio thread and owns its sender and a share of the integrity counters.
// Nothing it throws ever leaves it.
platform::DataCallback make_data_callback(AudioSender sender, std::shared_ptr<CaptureIntegrity> integrity,
                                          std::uint16_t channels, std::uint32_t sample_rate) {
  return [sender = std::move(sender), integrity = std::move(integrity), channels,
          sample_rate](const platform::InputSamples& buffer) {
    try {
      send_chunk(sender, mono_f32(buffer, channels), sample_rate, *integrity);
    } catch (...) {
      // Out of memory on the audio thread: the buffer is lost, the stream goes on.
    }
  };
}

// Each error is written to standard error as one line with a single fwrite.
void report_stream_error(const std::string& text) {
  std::string line = "[engine::capture] stream error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// With no name, a host error and the absence of a default device are reported as different
// failures. With a name, the first device that offers input and whose name matches exactly is
// chosen; devices whose name cannot be read are passed over.
Result<std::shared_ptr<platform::AudioDevice>> choose_device(platform::AudioHost& host,
                                                              const std::optional<std::string>& name) {
  if (!name) {
    auto device = host.default_input_device();
    if (!device) return fail("default input device", device.error());
    if (!*device) return fail("no default input device");
    return *device;
  }
  auto devices = host.devices();
  if (!devices) return fail("list input devices", devices.error());
  for (auto& device : *devices) {
    if (!device->offers_input()) continue;
    auto device_name = device->name();
    if (device_name && *device_name == *name) return device;
  }
  return fail("selected input device is unavailable: " + *name);
}

Result<std::unique_ptr<platform::InputStream>> open_stream(const AudioHostFactory& host_factory,
                                                           const std::optional<std::string>& name,
                                                           AudioSender sender,
                                                           std::shared_ptr<CaptureIntegrity> integrity) {
  auto host = host_factory();
  // The label appears only in the message for a failed config lookup.
  std::string label = name ? "selected input device " + *name : "default input device";
  auto device = choose_device(*host, name);
  if (!device) return fail(device.error());
  auto config = (*device)->default_input_config();
  if (!config) return fail(label + " config: " + config.error());
  if (!accepted_format(config->sample_format)) {
    return fail("unsupported input sample format " + std::string(platform::sample_format_name(config->sample_format)));
  }
  auto stream = (*device)->build_input_stream(
      *config, make_data_callback(std::move(sender), std::move(integrity), config->channels, config->sample_rate),
      report_stream_error);
  if (!stream) return fail("build input stream", stream.error());
  // The stream is returned only once play has succeeded, so a ready report always means audio is
  // flowing.
  auto played = (*stream)->play();
  if (!played) return fail("play stream", played.error());
  return std::move(*stream);
}

// The capture thread: every failure is reported on the ready channel first and then returned.
Status run_streaming_capture(const std::atomic<bool>& stop, AudioSender sender, ReadySender ready,
                             std::shared_ptr<CaptureIntegrity> integrity,
                             const std::optional<std::string>& device_name, const AudioHostFactory& host) {
  // The sender moves into the stream's callback, so the stream becomes the queue's only sender.
  auto stream = open_stream(host, device_name, std::move(sender), std::move(integrity));
  if (!stream) {
    // The failure is reported on the ready channel before the thread returns, so start wakes with
    // the reason rather than a closed channel.
    ready.try_send(fail(stream.error()));
    return fail(stream.error());
  }
  ready.try_send(Status{});
  while (!stop.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Dropping the stream drops the callback's sender: the receiver then drains and sees the queue closed.
  stream->reset();
  // Any error from the platform when stopping is not reported; a capture that started always
  // returns success.
  return {};
}

}  // namespace

// Shared between the capture thread and its owner. The thread writes it before it ends, and join
// reads it only after joining, so the join makes the write visible.
struct StreamingCapture::Outcome {
  Status result;
  bool panicked = false;
};

EngineResult<StreamingCapture> StreamingCapture::start(std::optional<std::string> device_name,
                                                       const AudioHostFactory& host) {
  StreamingCapture capture;
  capture.stop = std::make_shared<std::atomic<bool>>(false);
  capture.integrity = std::make_shared<CaptureIntegrity>();
  capture.outcome_ = std::make_shared<Outcome>();
  auto [sender, receiver] = make_audio_queue();
  // Capacity 1 is enough, since the thread sends exactly one ready message.
  auto [ready_sender, ready_receiver] = make_channel<Status>(1);
  try {
    // The host factory is copied into the thread and the device name moved into it, so the thread
    // does not depend on start's arguments.
    capture.thread_ = std::thread(
        [stop = capture.stop, integrity = capture.integrity, outcome = capture.outcome_, host,
         name = std::move(device_name), sender = std::move(sender), ready = std::move(ready_sender)]() mutable {
          try {
            outcome->result = run_streaming_capture(*stop, std::move(sender), std::move(ready), integrity, name, host);
          } catch (...) {
            // Any exception out of the run marks the capture as panicked, and result keeps its
            // default value.
            outcome->panicked = true;
          }
        });
  } catch (const std::exception& error) {
    // std::thread throws std::system_error when no thread can be started; that error becomes a
    // capture error.
    return std::unexpected(EngineError::capture(wrap_error("start capture thread", error.what())));
  }
  // Blocks until the thread reports, or until it ends without reporting, which closes the channel.
  auto ready = ready_receiver.recv();
  if (!ready || !*ready) {
    // After a failure the thread is returning, or has already returned, so this join does not wait
    // on capture.
    capture.thread_.join();
    if (!ready) return std::unexpected(EngineError::capture("capture thread exited before startup"));
    return std::unexpected(EngineError::capture(ready->error()));
  }
  // The receiver is handed over only on success; a failed start drops it along with the queue.
  capture.receiver.emplace(std::move(receiver));
  return capture;
}

// Sets stop and then joins. A moved-from capture has a null stop and an unjoinable thread, so it
// does nothing.
StreamingCapture::~StreamingCapture() {
  if (stop) stop->store(true);
  if (thread_.joinable()) thread_.join();
}

// Does not set stop, so the thread ends only once the caller has set stop. A second call reports
// "capture already taken".
EngineResult<void> StreamingCapture::join() {
  if (!thread_.joinable()) return std::unexpected(EngineError::capture("capture already taken"));
  thread_.join();
  // A thread that threw is reported before the result is examined, since its result was never set.
  if (outcome_->panicked) return std::unexpected(EngineError::capture("capture thread panicked"));
  if (!outcome_->result) return std::unexpected(EngineError::capture(outcome_->result.error()));
  return {};
}

// The keys are fixed: "id", "name" and "isDefault".
OrderedJson to_ordered_json(const InputDevice& device) {
  OrderedJson json = OrderedJson::object();
  json["id"] = device.id;
  json["name"] = device.name;
  json["isDefault"] = device.is_default;
  return json;
}

OrderedJson to_ordered_json(const std::vector<InputDevice>& devices) {
  OrderedJson json = OrderedJson::array();
  for (const auto& device : devices) json.push_back(to_ordered_json(device));
  return json;
}

namespace {

std::string unicode_lower(const std::string& text) { return platform::unicode().lower(text); }

}  // namespace

// The default's name is read first; if that fails, no device is flagged as default. The id and
// name are both the device name, and any device whose name equals the default's is flagged.
Result<std::vector<InputDevice>> list_input_devices_on(platform::AudioHost& host) {
  std::optional<std::string> default_name;
  // A host that cannot name its default fails the listing below, with the reason.
  if (auto device = host.default_input_device(); device && *device) {
    if (auto name = (*device)->name()) default_name = std::move(*name);
  }
  auto devices = host.devices();
  if (!devices) return fail("list input devices", devices.error());
  struct Entry {
    std::string lower;
    InputDevice device;
  };
  std::vector<Entry> entries;
  for (const auto& device : *devices) {
    if (!device->offers_input()) continue;
    auto name = device->name();
    if (!name) continue;
    entries.push_back({unicode_lower(*name), InputDevice{*name, *name, default_name == *name}});
  }
  // Sorted by Unicode lower case, with ties broken by the original bytes. "Mic" and "mic" lower to
  // the same text, so "Mic" comes first because 'M' sorts before 'm'.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.device.name < b.device.name;
  });
  std::vector<InputDevice> result;
  result.reserve(entries.size());
  for (auto& entry : entries) result.push_back(std::move(entry.device));
  return result;
}

Result<std::vector<InputDevice>> list_input_devices() {
  // Lists the devices of the platform's default audio host.
  auto host = platform::default_audio_host();
  return list_input_devices_on(*host);
}

}  // namespace kestro::engine
