// The runner's audio: WAV samples as numbers, the chunks and the silence that follow, the producer, and
// a timed capture from the scripted audio host.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/audio_fake.hpp"

namespace {

namespace fs = std::filesystem;
using kestro::Json;
using kestro::engine::AudioChunk;
using kestro::engine::make_channel;
using kestro::engine::headless::ChunkFeed;
using kestro::engine::headless::chunk_length;
using kestro::engine::headless::read_wav;
using kestro::engine::headless::stream_audio_chunks;
using kestro::engine::headless::TrailingSilence;
using kestro::engine::headless::WavReader;
using kestro::testing::WavEncoding;
using kestro::testing::write_wav;

// Drains the feed, recording each chunk's sample count and, when asked, its rate in the same
// order.
std::vector<std::size_t> sizes_of(ChunkFeed feed, std::vector<std::uint32_t>* rates = nullptr) {
  std::vector<std::size_t> sizes;
  while (auto chunk = feed.next()) {
    sizes.push_back(chunk->samples.size());
    if (rates) rates->push_back(chunk->sample_rate);
  }
  return sizes;
}

TEST(ReadWav, SamplesAreScaledByTheirBitDepth) {
  struct Case {
    WavEncoding encoding;
    // Integer formats cannot reach +1.0, so the largest is (2^(bits-1) - 1) / 2^(bits-1). For F32
    // it is simply the written 1.5.
    float largest;  // the largest positive value of the encoding
  };
  for (Case c : {Case{WavEncoding::U8, 127.0f / 128}, Case{WavEncoding::S16, 32767.0f / 32768},
                 Case{WavEncoding::S24, 8388607.0f / 8388608}, Case{WavEncoding::F32, 1.5f}}) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    kestro::testing::TempDir dir;
    const std::vector<float> written{-1.0f, 0.5f, 0.0f, -0.25f, 1.5f, 0.75f};
    write_wav(dir / "a.wav", c.encoding, 2, 22050, written);
    auto wav = read_wav(dir / "a.wav");
    // On failure, the reader's error text is printed with the assertion.
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->sample_rate, 22050u);
    // Integer encodings clamp 1.5 to their largest value; floats are taken as they are.
    EXPECT_EQ(wav->samples, (std::vector<float>{-1.0f, 0.5f, 0.0f, -0.25f, c.largest, 0.75f}));
  }
}

TEST(ReadWav, Failures) {
  kestro::testing::TempDir dir;
  const fs::path absent = dir / "absent.wav";
  // A missing file's error is "open WAV", the path, then the underlying reader's system message.
  EXPECT_EQ(read_wav(absent).error(), "open WAV " + absent.string() + ": System error : No such file or directory.");
  // A header without channels never opens: the reader's own text names the fault.
  std::vector<float> none;
  write_wav(dir / "mute.wav", WavEncoding::S16, 0, 16000, none);
  EXPECT_EQ(read_wav(dir / "mute.wav").error(), "open WAV " + (dir / "mute.wav").string() + ": Channel count is zero.");
  kestro::testing::write_file(dir / "text.wav", "not a sound file at all, just words");
  EXPECT_EQ(read_wav(dir / "text.wav").error(), "open WAV " + (dir / "text.wav").string() + ": Format not recognised.");
}

// Turns an open failure into an exception so the tests can build a feed in one expression.
ChunkFeed feed_of(const fs::path& wav, std::uint64_t frames_per_chunk) {
  auto file = WavReader::open(wav);
  if (!file) throw std::runtime_error(file.error());
  return ChunkFeed::read(std::move(*file), frames_per_chunk);
}

TEST(ChunkFeed, StereoFileAt44100HzThenSilenceAt16000Hz) {
  // 88641 stereo frames: 100 chunks of 882 mono samples (20 ms) and one of 441, then 4000 ms of silence
  // as 200 chunks of 320 samples at 16 kHz.
  kestro::testing::TempDir dir;
  std::vector<float> interleaved(2 * 88641, 0.1f);
  write_wav(dir / "a.wav", WavEncoding::F32, 2, 44100, interleaved);
  // chunk_length(20, 44100) is 20·44100/1000 = 882 frames per chunk.
  ChunkFeed feed = feed_of(dir / "a.wav", chunk_length(20, 44100));
  // 4000 ms at 16 kHz is 64000 samples, which makes 200 chunks of 320 (20 ms).
  feed.append_silence(TrailingSilence(4000, 20));
  // Only the file counts here: 100 whole chunks make 2000 ms, and the final 441 frames add 10 ms.
  EXPECT_EQ(feed.source_duration_ms(), 100 * 20 + 10);
  std::vector<std::uint32_t> rates;
  const auto sizes = sizes_of(std::move(feed), &rates);
  std::vector<std::size_t> expected(100, 882);
  expected.push_back(441);
  expected.insert(expected.end(), 200, 320);
  EXPECT_EQ(sizes, expected);
  // Rates change within one feed: file chunks keep 44100, and silence chunks are 16000.
  EXPECT_EQ(rates.front(), 44100u);
  EXPECT_EQ(rates.back(), 16000u);
}

TEST(ChunkFeed, AFileReadChunkByChunkGivesTheWholeFileDownmixed) {
  // Chunks that do not divide the file, one frame per chunk, and one chunk longer than the file.
  struct Case {
    WavEncoding encoding;
    std::uint16_t channels;
    std::uint64_t frames_per_chunk;
  };
  const Case cases[] = {{WavEncoding::S16, 2, 7},    {WavEncoding::U8, 1, 1},     {WavEncoding::S24, 3, 1000},
                        {WavEncoding::F32, 2, 5000}, {WavEncoding::S16, 1, 320}};
  const std::size_t frames = 4321;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.encoding)) + " x" + std::to_string(c.channels) + " by " +
                 std::to_string(c.frames_per_chunk));
    kestro::testing::TempDir dir;
    std::vector<float> interleaved(frames * c.channels);
    for (std::size_t i = 0; i < interleaved.size(); ++i)
      interleaved[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i * (i % 7 + 1))));
    write_wav(dir / "a.wav", c.encoding, c.channels, 22050, interleaved);
    auto whole = read_wav(dir / "a.wav");
    ASSERT_TRUE(whole) << whole.error();
    // The whole-file read, downmixed, is the reference that the chunked reading must match
    // exactly.
    const std::vector<float> expected = kestro::engine::downmix(whole->samples, c.channels);

    ChunkFeed feed = feed_of(dir / "a.wav", c.frames_per_chunk);
    std::vector<float> received;
    std::vector<std::size_t> sizes;
    while (auto chunk = feed.next()) {
      EXPECT_EQ(chunk->sample_rate, 22050u);
      sizes.push_back(chunk->samples.size());
      received.insert(received.end(), chunk->samples.begin(), chunk->samples.end());
    }
    EXPECT_FALSE(feed.failure());
    EXPECT_EQ(received, expected);
    // A chunk longer than the file is capped at the file's length: 5000 frames per chunk gives one
    // chunk of 4321.
    const std::size_t length = std::min<std::size_t>(c.frames_per_chunk, frames);
    std::vector<std::size_t> expected_sizes(frames / length, length);
    // A remainder becomes a short last chunk: 4321 by 7 is 617 chunks of 7 plus one of 2, and by
    // 320 it is 13 of 320 plus one of 161.
    if (frames % length != 0) expected_sizes.push_back(frames % length);
    EXPECT_EQ(sizes, expected_sizes);
  }
}

TEST(ChunkFeed, LengthsAtTheEdges) {
  // 1 ms at 500 Hz is half a sample, which is raised to one sample.
  EXPECT_EQ(chunk_length(1, 500), 1u) << "0 samples are raised to 1";
  // The product of two maximal 32-bit values must be formed in 64 bits before dividing by 1000.
  EXPECT_EQ(chunk_length(4294967295u, 4294967295u), 4294967295ull * 4294967295ull / 1000) << "no 32-bit overflow";
  EXPECT_EQ(sizes_of([] {
              ChunkFeed feed = ChunkFeed::captured({});
              // 30 ms at 16 kHz is 480 samples: one full chunk of 320 and a short one of 160.
              feed.append_silence(TrailingSilence(30, 20));
              return feed;
            }()),
            (std::vector<std::size_t>{320, 160}));
  // An empty capture with no silence appended yields no chunks.
  EXPECT_TRUE(sizes_of(ChunkFeed::captured({})).empty());
  TrailingSilence none(0, 20);
  EXPECT_EQ(none.chunk_count(), 0u);
  EXPECT_FALSE(none.next());
  // Microphone chunks keep their own sizes and rates; 1000 samples at 48 kHz count 20 ms (20.83 dropped
  // to 20), a rate of 0 counts as 1.
  ChunkFeed captured = ChunkFeed::captured({AudioChunk{std::vector<float>(1000), 48000}, AudioChunk{{0.0f}, 0}});
  // The 1000 samples at 48 kHz count 20 ms. The single sample at a rate treated as 1 counts 1000
  // ms.
  EXPECT_EQ(captured.source_duration_ms(), 20u + 1000u);
}

TEST(ChunkFeed, TheLongestSilenceIsMadeChunkByChunk) {
  // 4294967295 ms at 16 kHz: 68719476720 samples in chunks of 320, counted in 64 bits. Only the chunks
  // taken exist; the rest is a number.
  TrailingSilence silence(std::numeric_limits<std::uint32_t>::max(), 20);
  // 4294967295 ms times 16 samples per ms is 68719476720 samples.
  EXPECT_EQ(silence.samples_left(), 68719476720ull);
  // The count rounds up: 68719476720 / 320 = 214748364.75, which gives 214748365.
  EXPECT_EQ(silence.chunk_count(), 214748365ull);
  for (int i = 0; i < 3; ++i) {
    auto chunk = silence.next();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples.size(), 320u);
    EXPECT_EQ(chunk->sample_rate, 16000u);
  }
  // Three chunks of 320 took 960 samples, and the count fell by exactly three.
  EXPECT_EQ(silence.samples_left(), 68719476720ull - 960);
  EXPECT_EQ(silence.chunk_count(), 214748362ull);
}

TEST(StreamAudio, DeliversEverythingInOrderPastTheChannelCapacity) {
  // More chunks than the channel holds: the producer holds back and nothing is lost.
  auto [sender, receiver] = make_channel<AudioChunk>(kestro::engine::headless::kFeedChannelCapacity);
  std::vector<float> ramp(10000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  std::vector<AudioChunk> one_sample_each;
  for (float x : ramp) one_sample_each.push_back(AudioChunk{{x}, 16000});
  // The sender moves into the producer thread. When the thread ends and releases it, recv returns
  // empty and the receive loop stops.
  std::thread producer([sender = std::move(sender), chunks = std::move(one_sample_each)]() mutable {
    ChunkFeed feed = ChunkFeed::captured(std::move(chunks));
    // 100 ms at 16 kHz is 1600 zero samples in 1 ms chunks of 16.
    feed.append_silence(TrailingSilence(100, 1));  // 100 chunks of 16 samples
    EXPECT_TRUE(stream_audio_chunks(std::move(sender), std::move(feed), false));
  });
  std::vector<float> received;
  std::size_t chunks = 0;
  while (auto chunk = receiver.recv()) {
    ++chunks;
    received.insert(received.end(), chunk->samples.begin(), chunk->samples.end());
  }
  producer.join();
  EXPECT_EQ(chunks, 10000u + 100u);
  // Expected is the ramp in order followed by the 1600 silent samples.
  ramp.resize(ramp.size() + 1600, 0.0f);
  EXPECT_EQ(received, ramp);
}

TEST(StreamAudio, PacedChunksArriveNoEarlierThanTheirRecordingEnds) {
  // The final argument, true, turns on pacing: chunk n may arrive only after n·20 ms of audio
  // time.
  auto [sender, receiver] = make_channel<AudioChunk>(16);
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([sender = std::move(sender)]() mutable {
    ChunkFeed feed = ChunkFeed::captured({});
    feed.append_silence(TrailingSilence(100, 20));  // five chunks of 20 ms
    EXPECT_TRUE(stream_audio_chunks(std::move(sender), std::move(feed), true));
  });
  int index = 0;
  while (receiver.recv()) {
    ++index;
    // Each chunk's arrival is checked against the end of the audio it carries, 20 ms times its
    // index since the start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 * index));
  }
  producer.join();
  EXPECT_EQ(index, 5);
}

TEST(StreamAudio, AGoneReceiverEndsTheProducerWithTheChannelsText) {
  auto [sender, receiver] = make_channel<AudioChunk>(4);
  { auto gone = std::move(receiver); }
  ChunkFeed feed = ChunkFeed::captured({AudioChunk{{0.0f}, 16000}});
  auto result = stream_audio_chunks(std::move(sender), std::move(feed), false);
  ASSERT_FALSE(result);
  // The first send fails, and its error text is wrapped with the "stream audio" prefix.
  EXPECT_EQ(result.error(), "stream audio: sending on a closed channel");
}

// ---- Microphone -------------------------------------------------------------------------------------

using kestro::platform::FakeAudioHost;
using kestro::platform::FakeHostScript;

// Each call builds a fresh fake host with one scripted device whose stream is mono 16 kHz F32.
std::shared_ptr<FakeAudioHost> one_microphone() {
  return std::make_shared<FakeAudioHost>(FakeHostScript{
      {{"Desk Mic", std::nullopt, true, kestro::platform::StreamConfig{1, 16000, kestro::platform::SampleFormat::F32}}},
      std::nullopt,
      0});
}

// The capture-window hook stands in for waiting: it records the window it was asked for and pushes
// the whole signal into the fake host meanwhile.
TEST(HeadlessMicrophone, TimedCaptureGivesTheSameReportAsTheFile) {
  kestro::testing::RunRig rig;
  auto host = one_microphone();
  rig.audio_host = [host] { return std::shared_ptr<kestro::platform::AudioHost>(host); };
  std::vector<std::chrono::milliseconds> windows;
  const auto audio = kestro::testing::joined(
      {kestro::testing::silence(16000), kestro::testing::tone(1.0, 0.1), kestro::testing::silence(16000)});
  // The device delivers 10 ms buffers while the capture window is open.
  rig.capture_window = [&](std::chrono::milliseconds window) {
    windows.push_back(window);
    // 48000 samples in 160-sample (10 ms) buffers make 300 deliveries, and each delivery must
    // report 1.
    for (std::size_t at = 0; at < audio.size(); at += 160)
      EXPECT_EQ(host->deliver(std::span<const float>(audio).subspan(at, 160)), 1u);
  };
  kestro::engine::headless::HeadlessDictationRequest request;
  request.source = kestro::engine::headless::MicrophoneSource{3000};
  request.mode = "full";
  request.after_dictation_enabled = true;
  auto result = kestro::engine::headless::run_in(request, {}, rig.context());
  ASSERT_TRUE(result) << result.error();
  // The 3000 ms from MicrophoneSource is requested exactly once.
  EXPECT_EQ(windows, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
  const Json report = kestro::to_sorted(kestro::engine::headless::to_json(*result));
  EXPECT_EQ(report["source"], Json::parse(R"({"kind":"microphone","durationMs":3000})"));
  // 300 buffers of 160 samples: 3000 ms, then 4000 ms of silence. With 10 ms chunks the segment and the
  // key come out as from the file (pre-roll, end silence and deadline are the same sample counts).
  EXPECT_EQ(report["durationMs"], 7000);
  EXPECT_EQ(report["transcripts"], Json::parse(R"(["hello world"])"));
  // 26560 is the 2560-sample pre-roll, plus the 16000-sample tone, plus the 8000 silent samples
  // that end the segment.
  EXPECT_EQ(report["smartTurn"], Json::parse(R"([{"segmentIndex":1,"probability":0.9,"complete":true,"audioSamples":26560}])"));
  // The segment is cut at 1000 + 1000 + 500 = 2500 ms.
  EXPECT_EQ(report["events"][1]["atMs"], 2500);
  // The key is due at max(2000 + 4000, 2500 + 500) = 6000 ms.
  EXPECT_EQ(report["events"][2]["atMs"], 6000);
  EXPECT_EQ(report["events"][2]["outcome"], "wouldPost");
  EXPECT_EQ(host->live_streams(), 0u) << "the capture was stopped";
}

TEST(HeadlessMicrophone, Failures) {
  kestro::testing::RunRig rig;
  // An empty script offers no device, so the capture fails before any window opens.
  auto host = std::make_shared<FakeAudioHost>(FakeHostScript{});
  rig.audio_host = [host] { return std::shared_ptr<kestro::platform::AudioHost>(host); };
  int windows = 0;
  rig.capture_window = [&](std::chrono::milliseconds) { ++windows; };
  kestro::engine::headless::HeadlessDictationRequest request;
  request.source = kestro::engine::headless::MicrophoneSource{500};
  auto no_device = kestro::engine::headless::run_in(request, {}, rig.context());
  ASSERT_FALSE(no_device);
  EXPECT_EQ(no_device.error(), "start microphone capture: no default input device");
  EXPECT_EQ(windows, 0);

  auto mic = one_microphone();
  rig.audio_host = [mic] { return std::shared_ptr<kestro::platform::AudioHost>(mic); };
  // chunk_ms is validated only after capture, so the window runs once and the error still follows.
  request.chunk_ms = 0;
  auto zero = kestro::engine::headless::run_in(request, {}, rig.context());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "chunkMs must be greater than zero");
  EXPECT_EQ(windows, 1) << "the capture ran before chunkMs was refused";
}

}  // namespace
