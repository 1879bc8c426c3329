/*
 * Tests the capture layer against a scripted fake audio host: sample conversion and downmixing to
 * mono, the bounded chunk queue between the audio callback and its reader, and how
 * StreamingCapture starts, delivers and stops. factory_of hands one FakeAudioHost to the code
 * under test, so a test can deliver buffers, raise stream errors and count live streams from
 * outside. Failures are compared as exact error values and texts, and each capture test checks
 * that no stream is left open.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/audio.hpp"
#include "platform/audio_fake.hpp"

namespace kestro::engine {
namespace {

using platform::FakeAudioHost;
using platform::FakeDeviceScript;
using platform::FakeHostScript;
using platform::SampleFormat;
using platform::StreamConfig;

// Each call returns the same host, so the test can see what the capture thread does with it.
AudioHostFactory factory_of(const std::shared_ptr<FakeAudioHost>& host) {
  return [host] { return host; };
}

TEST(SampleConversion, SignedAndUnsignedSixteenBit) {
  // Signed 16-bit divides by 32768: -32768 gives exactly -1 and 16384 gives 0.5.
  EXPECT_EQ(i16_to_f32(-32768), -1.0f);
  EXPECT_EQ(i16_to_f32(16384), 0.5f);
  // Unsigned 16-bit subtracts 32768 first: 32768 gives 0, 0 gives -1, and 49152 gives 0.5.
  EXPECT_EQ(u16_to_f32(32768), 0.0f);
  EXPECT_EQ(u16_to_f32(0), -1.0f);
  const std::uint16_t unsigned_samples[] = {0, 32768, 49152};
  EXPECT_EQ(samples_to_f32(std::span<const std::uint16_t>(unsigned_samples)), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
}

TEST(Downmix, StereoSixteenBitExample) {
  // Two stereo frames: (32767, -32768) and (0, 16384).
  const std::int16_t interleaved[] = {32767, -32768, 0, 16384};
  auto mono = downmix(samples_to_f32(std::span<const std::int16_t>(interleaved)), 2);
  ASSERT_EQ(mono.size(), 2u);
  // Frame one is 32767/32768 plus -1, halved, which is about -0.0000153; frame two is (0 + 0.5) /
  // 2 = 0.25.
  EXPECT_FLOAT_EQ(mono[0], (32767.0f / 32768.0f - 1.0f) / 2.0f);
  EXPECT_NEAR(mono[0], -0.0000153f, 1e-7f);
  EXPECT_EQ(mono[1], 0.25f);
}

TEST(Downmix, ShortLastFrameIsDividedByTheChannelCount) {
  // Seven samples in frames of three leave a last frame holding only 0.9.
  const std::vector<float> seven = {0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f, 0.9f};
  auto mono = downmix(seven, 3);
  ASSERT_EQ(mono.size(), 3u);
  EXPECT_FLOAT_EQ(mono[1], 0.6f);
  // The short frame is still divided by 3, not by its one sample, giving 0.3.
  EXPECT_FLOAT_EQ(mono[2], 0.9f / 3.0f);
  EXPECT_TRUE(downmix({}, 2).empty());
  // A sum that starts from negative zero keeps the sign of an all-negative-zero frame.
  EXPECT_TRUE(std::signbit(downmix(std::vector<float>{-0.0f, -0.0f}, 2)[0]));
}

// The audio callback converts and downmixes in one pass: the same values as the two steps one after the
// other, for every sample format, channel count and a buffer that ends inside a frame.
TEST(Downmix, OnePassEqualsConvertingThenDownmixing) {
  // Lengths of 8 and 7 leave a partial last frame at 3 channels, and a length of 7 also leaves one
  // at 2 channels.
  const std::vector<std::int16_t> i16 = {32767, -32768, 0, 16384, -1, 7, -0, 12345};
  const std::vector<std::uint16_t> u16 = {0, 65535, 32768, 49152, 1, 40000, 32767};
  // Leading negative zeros check that the one-pass sum keeps the sign the way downmix does.
  const std::vector<float> f32 = {-0.0f, -0.0f, 0.25f, -0.75f, 1.0f, 0.5f, 0.125f};
  const std::vector<platform::InputSamples> buffers = {std::span<const std::int16_t>(i16),
                                                       std::span<const std::uint16_t>(u16),
                                                       std::span<const float>(f32)};
  for (const auto& buffer : buffers) {
    for (std::uint16_t channels : {1, 2, 3}) {
      const auto expected = downmix(samples_to_f32(buffer), channels);
      const auto mono = mono_f32(buffer, channels);
      ASSERT_EQ(mono.size(), expected.size()) << channels;
      for (std::size_t i = 0; i < mono.size(); ++i) {
        // Compares bit patterns, so +0 where -0 is expected counts as a difference.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(mono[i]), std::bit_cast<std::uint32_t>(expected[i])) << channels << " " << i;
      }
    }
  }
}

TEST(SendChunk, FullQueueDropsAndCountsThenRecovers) {
  // The queue holds kAudioQueueCapacity chunks, and a send to a full queue drops the new chunk.
  auto [sender, receiver] = make_audio_queue();
  CaptureIntegrity integrity;
  for (std::size_t i = 0; i < kAudioQueueCapacity; ++i) send_chunk(sender, {float(i)}, 16000, integrity);
  EXPECT_EQ(integrity.dropped_chunks.load(), 0u);
  // One past capacity is dropped and counted, while the first chunk, 0, stays at the head.
  send_chunk(sender, {-1.0f}, 16000, integrity);
  EXPECT_EQ(integrity.dropped_chunks.load(), 1u);
  EXPECT_EQ(receiver.recv()->samples, std::vector<float>{0.0f});
  // The recv above freed a slot, so this send succeeds and the drop count stays at 1.
  send_chunk(sender, {-2.0f}, 16000, integrity);
  EXPECT_EQ(integrity.dropped_chunks.load(), 1u);
  EXPECT_FALSE(integrity.disconnected.load());
  std::optional<AudioChunk> last;
  while (auto chunk = receiver.try_recv()) last = std::move(chunk);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->samples, std::vector<float>{-2.0f});
  EXPECT_EQ(last->sample_rate, 16000u);
}

TEST(SendChunk, GoneReceiverMarksDisconnectedAndEmptyBuffersVanish) {
  auto [sender, receiver] = make_audio_queue();
  CaptureIntegrity integrity;
  // An empty buffer is never queued.
  send_chunk(sender, {}, 48000, integrity);
  EXPECT_EQ(receiver.size(), 0u);
  { auto gone = std::move(receiver); }
  // Even with the receiver gone, an empty buffer is skipped before any send, so disconnected stays
  // false.
  send_chunk(sender, {}, 48000, integrity);
  EXPECT_FALSE(integrity.disconnected.load());
  send_chunk(sender, {0.1f}, 48000, integrity);
  // A non-empty send to a gone receiver sets disconnected and does not count a drop.
  EXPECT_TRUE(integrity.disconnected.load());
  EXPECT_EQ(integrity.dropped_chunks.load(), 0u);
}

TEST(AudioQueue, ClosesForTheReceiverOnlyAfterDrainingWhenEverySenderIsGone) {
  auto [sender, receiver] = make_audio_queue();
  CaptureIntegrity integrity;
  {
    // A copied sender keeps the queue open until both it and the original are gone.
    AudioSender clone = sender;
    send_chunk(clone, {1.0f}, 8000, integrity);
  }
  send_chunk(sender, {2.0f}, 8000, integrity);
  // After the last sender is reset, recv still returns the two queued chunks in order, then
  // nullopt.
  sender.reset();
  EXPECT_EQ(receiver.recv()->samples, std::vector<float>{1.0f});
  EXPECT_EQ(receiver.recv()->samples, std::vector<float>{2.0f});
  EXPECT_FALSE(receiver.recv().has_value());
}

// Defaults to a one-channel, 48000 Hz float config.
FakeDeviceScript device(std::string name, StreamConfig config = {1, 48000, SampleFormat::F32}) {
  FakeDeviceScript script;
  script.name = std::move(name);
  script.config = config;
  return script;
}

TEST(StreamingCaptureStart, FailureTexts) {
  struct Case {
    std::string name;
    FakeHostScript host;
    std::optional<std::string> selected;
    std::string expected;
  };
  // Copies a device script and applies one change, so each case differs from the default device in
  // one field.
  auto with = [](FakeDeviceScript script, auto change) {
    change(script);
    return script;
  };
  const Case cases[] = {
      {"enumeration fails", {{device("A Mic")}, "host gone", 0}, "A Mic", "list input devices: host gone"},
      {"name differs in case", {{device("A Mic")}, {}, 0}, "a mic", "selected input device is unavailable: a mic"},
      {"device has no input",
       {{with(device("A Mic"), [](auto& d) { d.offers_input = false; })}, {}, 0},
       "A Mic",
       "selected input device is unavailable: A Mic"},
      {"name unreadable",
       {{with(device("A Mic"), [](auto& d) { d.name_error = "busy"; })}, {}, 0},
       "A Mic",
       "selected input device is unavailable: A Mic"},
      {"no default", {{device("A Mic")}, {}, std::nullopt}, std::nullopt, "no default input device"},
      {"sound server unreachable",
       {{device("A Mic")}, {}, 0, "connect to PulseAudio: no answer in 5 s"},
       std::nullopt,
       "default input device: connect to PulseAudio: no answer in 5 s"},
      {"default config",
       {{with(device("A Mic"), [](auto& d) { d.config = fail("unplugged"); })}, {}, 0},
       std::nullopt,
       "default input device config: unplugged"},
      {"named config",
       {{with(device("A Mic"), [](auto& d) { d.config = fail("unplugged"); })}, {}, 0},
       "A Mic",
       "selected input device A Mic config: unplugged"},
      {"32-bit integers", {{device("A Mic", {1, 48000, SampleFormat::I32})}, {}, 0}, "A Mic",
       "unsupported input sample format I32"},
      {"24-bit integers", {{device("A Mic", {2, 44100, SampleFormat::I24})}, {}, 0}, std::nullopt,
       "unsupported input sample format I24"},
      {"build", {{with(device("A Mic"), [](auto& d) { d.build_error = "no memory"; })}, {}, 0}, "A Mic",
       "build input stream: no memory"},
      {"play", {{with(device("A Mic"), [](auto& d) { d.play_error = "suspended"; })}, {}, 0}, "A Mic",
       "play stream: suspended"},
  };
  for (const auto& c : cases) {
    // Each case gets a new host, so live_streams counts only that case's attempt.
    auto host = std::make_shared<FakeAudioHost>(c.host);
    auto capture = StreamingCapture::start(c.selected, factory_of(host));
    ASSERT_FALSE(capture.has_value()) << c.name;
    EXPECT_EQ(capture.error(), EngineError::capture(c.expected)) << c.name;
    EXPECT_EQ(capture.error().kind_code(), "mic") << c.name;
    // Every failure path, including a stream that was built but failed to play, must leave no
    // stream open.
    EXPECT_EQ(host->live_streams(), 0u) << c.name;
  }
}

TEST(StreamingCaptureStart, ThreadEndingBeforeReadyIsReported) {
  // A throwing factory ends the capture thread before it signals readiness, and start must report
  // that as an error.
  auto capture = StreamingCapture::start(std::nullopt, []() -> std::shared_ptr<platform::AudioHost> {
    throw std::runtime_error("host exploded");
  });
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().detail(), "capture thread exited before startup");
}

TEST(StreamingCapture, DeliversConvertedMonoChunksUntilStopped) {
  // The named device is found among others and takes the first exact match.
  auto host = std::make_shared<FakeAudioHost>(FakeHostScript{
      {device("Other"), device("USB Mic", {2, 44100, SampleFormat::I16}), device("USB Mic")}, {}, 0});
  auto capture = StreamingCapture::start("USB Mic", factory_of(host));
  ASSERT_TRUE(capture.has_value()) << capture.error().detail();
  ASSERT_EQ(host->built_configs(), (std::vector<StreamConfig>{{2, 44100, SampleFormat::I16}}));
  const std::int16_t stereo[] = {32767, -32768, 0, 16384};
  const std::int16_t empty[] = {0};
  EXPECT_EQ(host->deliver(std::span<const std::int16_t>(stereo)), 1u);
  // The empty buffer is delivered but queues no chunk: the receiver later sees only the two-frame
  // chunk and the one-frame chunk.
  EXPECT_EQ(host->deliver(std::span<const std::int16_t>(empty, 0)), 1u);
  testing::internal::CaptureStderr();
  // A stream error is written to stderr and does not stop delivery.
  host->raise_error("device unplugged");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[engine::capture] stream error: device unplugged\n");
  EXPECT_EQ(host->deliver(std::span<const std::int16_t>(stereo, 2)), 1u);

  auto receiver = std::move(*capture->receiver);
  auto first = receiver.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sample_rate, 44100u);
  EXPECT_EQ(first->samples.size(), 2u);
  // The second frame, (0, 16384), downmixes to 0.25, as in the stereo example above.
  EXPECT_EQ(first->samples[1], 0.25f);

  // stop is a shared flag, and join waits for the capture thread, after which no stream is live.
  capture->stop->store(true);
  EXPECT_TRUE(capture->join().has_value());
  EXPECT_EQ(host->live_streams(), 0u);
  // With the stream closed, a delivery reaches no callback and returns 0.
  EXPECT_EQ(host->deliver(std::span<const std::int16_t>(stereo)), 0u);
  // The chunk queued before the stop is still drained, then the queue is closed.
  ASSERT_EQ(receiver.recv()->samples.size(), 1u);
  EXPECT_FALSE(receiver.recv().has_value());
  // join works once; a second call returns an error instead of joining again.
  EXPECT_EQ(capture->join().error(), EngineError::capture("capture already taken"));
  EXPECT_EQ(capture->integrity->dropped_chunks.load(), 0u);
}

TEST(StreamingCapture, DroppingARunningCaptureStopsIt) {
  auto host = std::make_shared<FakeAudioHost>(FakeHostScript{{device("Mic")}, {}, 0});
  std::optional<AudioReceiver> receiver;
  {
    auto capture = StreamingCapture::start(std::nullopt, factory_of(host));
    ASSERT_TRUE(capture.has_value()) << capture.error().detail();
    receiver = std::move(capture->receiver);
    const float samples[] = {0.5f};
    host->deliver(std::span<const float>(samples));
  }
  // The capture was destroyed at the closing brace without stop or join, yet its stream is closed,
  // and the receiver moved out before still drains the one chunk and then sees the queue closed.
  EXPECT_EQ(host->live_streams(), 0u);
  EXPECT_EQ(receiver->recv()->samples, std::vector<float>{0.5f});
  EXPECT_FALSE(receiver->recv().has_value());
}

TEST(StreamingCapture, ReceiverGoneMarksTheCaptureDisconnected) {
  auto host = std::make_shared<FakeAudioHost>(FakeHostScript{{device("Mic")}, {}, 0});
  auto capture = StreamingCapture::start(std::nullopt, factory_of(host));
  ASSERT_TRUE(capture.has_value()) << capture.error().detail();
  // Dropping the receiver while capture runs makes the next delivery mark the capture disconnected
  // from inside the audio callback.
  capture->receiver.reset();
  const float samples[] = {0.5f};
  host->deliver(std::span<const float>(samples));
  EXPECT_TRUE(capture->integrity->disconnected.load());
  capture->stop->store(true);
  EXPECT_TRUE(capture->join().has_value());
}

// Every listed device uses the default config; default_device is an index into names, or none.
FakeHostScript listing(std::vector<std::string> names, std::optional<std::size_t> default_device) {
  FakeHostScript script;
  for (auto& name : names) script.devices.push_back(device(std::move(name)));
  script.default_device = default_device;
  return script;
}

std::vector<std::string> names_of(const std::vector<InputDevice>& devices) {
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name);
  return names;
}

TEST(ListInputDevices, SortsByLowerCaseThenBytes) {
  // Sorted by lower-cased name, with ties broken by raw bytes: "Mic" comes before "mic" because
  // uppercase bytes are smaller, and "Ärger" comes last because its first UTF-8 byte is above
  // ASCII.
  FakeAudioHost host(listing({"b Mic", "mic", "A Mic", "Mic", "Ärger"}, std::nullopt));
  auto devices = list_input_devices_on(host);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(names_of(*devices), (std::vector<std::string>{"A Mic", "b Mic", "Mic", "mic", "Ärger"}));
  // With no default index, no device is marked default.
  for (const auto& d : *devices) EXPECT_FALSE(d.is_default) << d.name;
}

TEST(ListInputDevices, MarksTheDefaultAndSkipsWhatCannotBeListed) {
  auto script = listing({"Built-in", "USB Mic"}, 1);
  // Appended after the listed names, so the default index 1 still points at USB Mic.
  script.devices.push_back(device("Speakers"));
  script.devices.back().offers_input = false;
  script.devices.push_back(device("Broken"));
  script.devices.back().name_error = "no name";
  FakeAudioHost host(script);
  auto devices = list_input_devices_on(host);
  ASSERT_TRUE(devices.has_value());
  // Devices without input, or with an unreadable name, are left out; the id and the name are both
  // the device name.
  EXPECT_EQ(*devices, (std::vector<InputDevice>{{"Built-in", "Built-in", false}, {"USB Mic", "USB Mic", true}}));
  // The JSON keeps the keys in the order id, name, isDefault.
  EXPECT_EQ(to_ordered_json(*devices).dump(),
            R"([{"id":"Built-in","name":"Built-in","isDefault":false},{"id":"USB Mic","name":"USB Mic","isDefault":true}])");

  script.devices_error = "server gone";
  FakeAudioHost failing(script);
  // The enumeration error text gets the "list input devices: " prefix.
  EXPECT_EQ(list_input_devices_on(failing).error(), "list input devices: server gone");
}

}  // namespace
}  // namespace kestro::engine
