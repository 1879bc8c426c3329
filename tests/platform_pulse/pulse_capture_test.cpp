// Capture against the private PulseAudio server of the test run: pipe sources are loaded per test under
// names of their own, so tests may run side by side on one server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/audio.hpp"
#include "platform/audio.hpp"
#include "support/temp_dir.hpp"

// Declared here for posix_spawnp, so the child inherits this process's environment, PULSE_SERVER
// included.
extern char** environ;

namespace kestro::platform {
namespace {

using namespace std::chrono_literals;

// Runs a command (no shell) and gives its standard output, or nothing when it failed.
std::optional<std::string> run(std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end before reading; otherwise read would never see end of file
  // once the child exits.
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  // A command that failed or was killed, for instance by timeout, yields nothing even if it wrote
  // output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// With PULSE_SERVER unset the tests skip. If KESTRO_RIGS is set as well, the test is also marked
// failed, so it cannot pass by skipping.
bool rig_available() {
  if (std::getenv("PULSE_SERVER") != nullptr) return true;
  if (std::getenv("KESTRO_RIGS") != nullptr) ADD_FAILURE() << "KESTRO_RIGS is set but PULSE_SERVER is not";
  return false;
}

// do/while(false) makes the macro a single statement. GTEST_SKIP returns from the enclosing
// function, so the macro belongs in a test body.
#define REQUIRE_PULSE()                                              \
  do {                                                               \
    if (!rig_available()) GTEST_SKIP() << "no PulseAudio server";    \
  } while (false)

std::string unique_name(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The pid separates test processes that share one server, and the atomic counter separates
  // sources within one process: stem kestro_test in pid 4211 gives kestro_test_4211_0, then
  // kestro_test_4211_1.
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A pipe source loaded for one test and unloaded at its end.
class PipeSource {
 public:
  // Members are initialised in declaration order: dir_ comes before fifo_, which lies inside it,
  // and name_ before description_, which ends with it.
  PipeSource(const std::string& format, std::uint32_t rate, int channels, const std::string& description)
      : name_(unique_name("kestro_test")), description_(description + " " + name_), fifo_(dir_ / "source.fifo") {
    // pactl prints the new module's index, and timeout bounds the call at 5 s. The description
    // carries the unique name, so a lookup by description finds only this test's source.
    auto index = run({"timeout", "5", "pactl", "load-module", "module-pipe-source", "source_name=" + name_,
                      "file=" + fifo_.string(), "format=" + format, "rate=" + std::to_string(rate),
                      "channels=" + std::to_string(channels),
                      "source_properties=\"device.description='" + description_ + "'\""});
    // std::stoi ignores the trailing newline of pactl's output. Without an index, module_ stays
    // -1, which loaded() reports as false.
    if (index) module_ = std::stoi(*index);
  }
  // Members are destroyed after this body runs, so the directory holding the FIFO outlives the
  // unload.
  ~PipeSource() { unload(); }

  bool loaded() const { return module_ >= 0; }
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }

  void unload() {
    if (module_ < 0) return;
    run({"timeout", "5", "pactl", "unload-module", std::to_string(module_)});
    module_ = -1;
  }

  // From a thread of its own: a write into a full FIFO waits for the server to read. Writes of at most
  // `piece` bytes (no more than the pipe's atomic size, and whole frames) never leave the server a partial
  // frame to read, whatever the frame size.
  std::thread write_async(std::string bytes, std::size_t piece = SIZE_MAX) const {
    // The thread holds copies, not this, so it does not depend on the PipeSource afterwards. The
    // caller must join it before the std::thread is destroyed.
    return std::thread([path = fifo_, bytes = std::move(bytes), piece] {
      int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size();) {
        // A write may be partial, so the loop carries on from where it stopped; on an error it
        // stops without a word.
        ssize_t n = ::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
        if (n <= 0) break;
        at += std::size_t(n);
      }
      ::close(fd);
    });
  }

 private:
  kestro::testing::TempDir dir_;
  std::string name_;
  std::string description_;
  std::filesystem::path fifo_;
  int module_ = -1;
};

// Raw bytes in host order. They match the little-endian formats the sources are loaded with only
// on a little-endian host.
template <class T>
std::string bytes_of(const std::vector<T>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(T));
}

// Whole chunks are appended, so the result may run past count. It is shorter when recv returns
// nothing, which ends the loop. rate keeps the last chunk's rate, or its old value when no chunk
// came.
std::vector<float> receive(engine::AudioReceiver& receiver, std::size_t count, std::uint32_t& rate) {
  std::vector<float> samples;
  while (samples.size() < count) {
    auto chunk = receiver.recv();
    if (!chunk) break;
    rate = chunk->sample_rate;
    samples.insert(samples.end(), chunk->samples.begin(), chunk->samples.end());
  }
  return samples;
}

struct Captured {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::uint64_t dropped_chunks = 0;
};

// Captures from the device while the bytes are fed into the source, until `count` mono samples came;
// then stops and joins the capture.
std::optional<Captured> capture_fed(const PipeSource& source, std::optional<std::string> device, std::string bytes,
                                    std::size_t count, std::size_t piece = SIZE_MAX) {
  // Started before the writer, so the stream is open by the time the fed bytes reach the source.
  auto capture = engine::StreamingCapture::start(std::move(device));
  if (!capture) {
    ADD_FAILURE() << capture.error().detail();
    return std::nullopt;
  }
  auto writer = source.write_async(std::move(bytes), piece);
  Captured captured;
  captured.samples = receive(*capture->receiver, count, captured.rate);
  // The writer is joined before the stop flag is set. dropped_chunks is read only after join, when
  // the capture thread has finished counting.
  writer.join();
  capture->stop->store(true);
  auto joined = capture->join();
  if (!joined) {
    ADD_FAILURE() << joined.error().detail();
    return std::nullopt;
  }
  captured.dropped_chunks = capture->integrity->dropped_chunks.load();
  return captured;
}

TEST(PulseCapture, ListsSourcesByDescriptionWithoutMonitors) {
  REQUIRE_PULSE();
  PipeSource source("s16le", 16000, 1, "Test Mic");
  ASSERT_TRUE(source.loaded());
  auto devices = engine::list_input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  bool found = false;
  for (const auto& device : *devices) {
    EXPECT_EQ(device.name.find("Monitor of"), std::string::npos) << device.name;
    found = found || device.name == source.description();
  }
  EXPECT_TRUE(found);
}

TEST(PulseCapture, DeliversTheSamplesFedToAMonoSource) {
  REQUIRE_PULSE();
  PipeSource source("s16le", 16000, 1, "Mono Mic");
  ASSERT_TRUE(source.loaded());
  std::vector<std::int16_t> fed(16000);
  // The size_t arithmetic wraps below 32768, but the cast keeps the low 16 bits. i=0 gives -32768
  // and i=1 gives 37-32768=-32731, so the 16000 samples (one second at 16 kHz) sweep the whole
  // range.
  for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = static_cast<std::int16_t>((i * 37) % 65536 - 32768);
  auto captured = capture_fed(source, source.description(), bytes_of(fed), fed.size());
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->rate, 16000u);
  EXPECT_EQ(captured->dropped_chunks, 0u);
  ASSERT_GE(captured->samples.size(), fed.size());
  // Each sample must equal exactly i16_to_f32 of what was fed, so any resampling or dithering on
  // the way would fail the test.
  for (std::size_t i = 0; i < fed.size(); ++i) ASSERT_EQ(captured->samples[i], engine::i16_to_f32(fed[i])) << i;
}

TEST(PulseCapture, DownmixesAStereoFloatSource) {
  REQUIRE_PULSE();
  PipeSource source("float32le", 48000, 2, "Stereo Mic");
  ASSERT_TRUE(source.loaded());
  std::vector<float> fed;
  for (int i = 0; i < 4800; ++i) {
    fed.push_back(float(i % 100) / 100.0f);
    fed.push_back(-0.5f);
  }
  auto captured = capture_fed(source, source.description(), bytes_of(fed), 4800);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->rate, 48000u);
  ASSERT_GE(captured->samples.size(), 4800u);
  for (std::size_t i = 0; i < 4800; ++i) {
    // Each mono sample is the mean of the frame's two channels: at i=30, (0.30 - 0.5) / 2 = -0.1.
    ASSERT_FLOAT_EQ(captured->samples[i], (fed[2 * i] + fed[2 * i + 1]) / 2.0f) << i;
  }
}

// Whatever the source's native format, the server converts to what we ask for (16-bit or float).
TEST(PulseCapture, SourcesOfEveryIntegerWidthDeliverTheirSamples) {
  REQUIRE_PULSE();
  struct Case {
    const char* format;
    std::string bytes;           // little-endian samples as the source holds them
    std::vector<float> expected; // what the capture delivers
  };
  // Each lambda takes the low 4 or 3 bytes of a host int. 1 << 30 is half of the s32 full scale
  // 2^31, and 1 << 22 half of the s24 full scale 2^23, hence 0.5.
  auto s32 = [](std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto s24 = [](std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 3); };
  std::vector<Case> cases{
      {"s32le", s32(0) + s32(1 << 30) + s32(-(1 << 30)) + s32(INT32_MIN), {0.0f, 0.5f, -0.5f, -1.0f}},
      {"s24le", s24(0) + s24(1 << 22) + s24(-(1 << 22)) + s24(-(1 << 23)), {0.0f, 0.5f, -0.5f, -1.0f}},
      {"u8", std::string("\x80\xc0\x40\x00", 4), {0.0f, 0.5f, -0.5f, -1.0f}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.format);
    PipeSource source(c.format, 16000, 1, "Wide Mic");
    ASSERT_TRUE(source.loaded());
    // The pipe source reads into blocks of 4096 bytes and fails on a read that ends inside a frame, so
    // three-byte frames must stay within one atomic write of 4092 bytes (341 periods of the pattern).
    std::string fed;
    // One period of the pattern is 16 bytes for s32, 12 for s24 and 4 for u8, and 341 periods give
    // 1364 samples in each. Pieces of 4092 bytes hold only whole frames in every width, since 4092
    // = 3 x 1364 = 4 x 1023.
    for (int i = 0; i < 341; ++i) fed += c.bytes;
    // Whole 10 ms fragments only: the stream holds back a partial one.
    const std::size_t count = 1280;
    auto captured = capture_fed(source, source.description(), std::move(fed), count, 4092);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->rate, 16000u);
    ASSERT_GE(captured->samples.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_NEAR(captured->samples[i], c.expected[i % c.expected.size()], 1e-6) << i;
    }
  }
}

TEST(PulseCapture, RefusesNamesThatDifferInCase) {
  REQUIRE_PULSE();
  PipeSource source("s16le", 16000, 1, "Case Mic");
  ASSERT_TRUE(source.loaded());
  std::string upper = source.description();
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto missing = engine::StreamingCapture::start(upper);
  ASSERT_FALSE(missing.has_value());
  // Device lookup by description is case-sensitive, and the error names the requested text as
  // given.
  EXPECT_EQ(missing.error().detail(), "selected input device is unavailable: " + upper);
}

TEST(PulseCapture, TheDefaultSourceIsMarkedAndCapturedWithoutAName) {
  REQUIRE_PULSE();
  PipeSource source("s16le", 16000, 1, "Default Mic");
  ASSERT_TRUE(source.loaded());
  // pactl takes the source name, not the description that the device list shows.
  ASSERT_TRUE(run({"timeout", "5", "pactl", "set-default-source", source.name()}));
  auto devices = engine::list_input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  for (const auto& device : *devices) EXPECT_EQ(device.is_default, device.name == source.description()) << device.name;

  std::vector<std::int16_t> fed(3200, -1234);
  // With no device name the capture opens the default source just set, so its first sample is the
  // fed -1234.
  auto captured = capture_fed(source, std::nullopt, bytes_of(fed), fed.size());
  ASSERT_TRUE(captured.has_value());
  ASSERT_GE(captured->samples.size(), fed.size());
  EXPECT_EQ(captured->samples[0], engine::i16_to_f32(-1234));
}

// Standard error of the process, redirected into a file for the test's lifetime.
class StderrFile {
 public:
  StderrFile() : path_(dir_ / "stderr") {
    // Flushes first, so output buffered before the swap goes to the real standard error and not
    // into the file.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 now refers to the file, so writes from any thread, the capture's included, land
    // there. The extra descriptor is then closed.
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // Rereads the whole file every 10 ms, up to 500 times, so it gives up after about 5 s.
  bool wait_for(const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (kestro::testing::read_file(path_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  kestro::testing::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(PulseCapture, ACaptureWhoseSourceVanishesLogsItAndStillStopsCleanly) {
  REQUIRE_PULSE();
  PipeSource source("s16le", 16000, 1, "Unplugged Mic");
  ASSERT_TRUE(source.loaded());
  auto capture = engine::StreamingCapture::start(source.description());
  ASSERT_TRUE(capture.has_value()) << capture.error().detail();
  std::vector<std::int16_t> fed(1600, 2000);
  // Joined at once: the 1600 samples, 0.1 s at 16 kHz, are written whole before any is received.
  source.write_async(bytes_of(fed)).join();
  std::uint32_t rate = 0;
  auto received = receive(*capture->receiver, fed.size(), rate);
  EXPECT_EQ(received.size(), fed.size());
  {
    // Standard error is redirected only around the unload, so the stream's error line is caught in
    // the file.
    StderrFile errors;
    source.unload();
    EXPECT_TRUE(errors.wait_for("[engine::capture] stream error: "));
  }
  capture->stop->store(true);
  EXPECT_TRUE(capture->join().has_value());
  EXPECT_FALSE(capture->receiver->recv().has_value());
}

// Waits for the first error of a stream.
struct ErrorLatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> text;

  // Keeps only the first error text. The callback holds this, so the latch must outlive the
  // stream; here the stream is declared after the latch and so is destroyed first.
  ErrorCallback callback() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex);
      if (!text) text = error;
      changed.notify_all();
    };
  }
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return text.has_value(); });
    return text;
  }
};

TEST(PulseCapture, AVanishedSourceEndsTheStreamThroughTheErrorCallback) {
  REQUIRE_PULSE();
  PipeSource source("s16le", 16000, 1, "Vanishing Mic");
  ASSERT_TRUE(source.loaded());
  auto host = default_audio_host();
  auto devices = host->devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  std::shared_ptr<AudioDevice> device;
  for (auto& d : *devices) {
    if (d->name() == source.description()) device = d;
  }
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, (StreamConfig{1, 16000, SampleFormat::I16}));

  std::atomic<std::size_t> received{0};
  ErrorLatch latch;
  auto stream = device->build_input_stream(
      *config,
      [&](const InputSamples& samples) { received += std::get<std::span<const std::int16_t>>(samples).size(); },
      latch.callback());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  source.write_async(bytes_of(std::vector<std::int16_t>(1600, 1000))).join();
  for (int i = 0; i < 500 && received.load() < 1600; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(received.load(), 1600u);

  source.unload();
  auto error = latch.wait();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // The stream did not move elsewhere: nothing arrives any more, and dropping it is clean.
  std::size_t after = received.load();
  // A count that stays the same over 100 ms shows that nothing feeds the stream any more.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(received.load(), after);
  stream->reset();
  EXPECT_FALSE(device->default_input_config().has_value());
}

}  // namespace
}  // namespace kestro::platform
