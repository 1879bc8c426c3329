// A sound server that does not answer: something else listening on its socket, no server at all, or the
// real server stopped in its tracks. Every request ends with its error text after a bounded wait.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "engine/audio.hpp"
#include "platform/audio.hpp"
#include "support/pulse_pipe_source.hpp"
#include "support/pulse_server.hpp"
#include "support/stray_listener.hpp"
#include "support/temp_dir.hpp"

namespace kestro::platform {
namespace {

using testing::StrayListener;
using testing::StrayPeer;

// Far beyond the wait on the server, for a loaded machine.
constexpr auto kWatchdog = std::chrono::minutes(1);
const std::string kNoAnswer = "no answer from PulseAudio in 5 s";

// The answer of `call`, run on a thread of its own. A call still waiting at the watchdog ends the test
// program: the thread it waits in cannot be taken back.
template <class Call>
auto answer_of(Call call) -> decltype(call()) {
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto answer = task.get_future();
  std::thread thread(std::move(task));
  if (answer.wait_for(kWatchdog) != std::future_status::ready) {
    std::fprintf(stderr, "no answer within the watchdog\n");
    std::abort();
  }
  thread.join();
  return answer.get();
}

// Points libpulse at another server for the test's lifetime.
class PulseServerVariable {
 public:
  explicit PulseServerVariable(const std::string& address) {
    if (const char* value = std::getenv("PULSE_SERVER")) saved_ = value;
    ::setenv("PULSE_SERVER", address.c_str(), 1);
  }
  ~PulseServerVariable() {
    if (saved_) {
      ::setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }
  PulseServerVariable(const PulseServerVariable&) = delete;
  PulseServerVariable& operator=(const PulseServerVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

struct EntryPoint {
  const char* name;
  std::function<std::string()> error;
};

// The calls through which the engine reaches the server, each giving its error text.
const std::vector<EntryPoint>& entry_points() {
  static const std::vector<EntryPoint> calls = {
      {"the host's devices", [] { return default_audio_host()->devices().error(); }},
      {"the device list", [] { return engine::list_input_devices().error(); }},
      {"a capture of a named device", [] { return engine::StreamingCapture::start("Desk Mic").error().detail(); }},
      {"a capture of the default device", [] { return engine::StreamingCapture::start(std::nullopt).error().detail(); }},
  };
  return calls;
}

// What each entry point says when the connection fails with `connect_error`.
std::vector<std::string> expected_errors(const std::string& connect_error) {
  return {connect_error, "list input devices: " + connect_error, "list input devices: " + connect_error,
          "default input device: " + connect_error};
}

TEST(PulseUnanswered, EveryCallEndsWithTheErrorOfWhatListensOnTheSocket) {
  struct Case {
    const char* peer_name;
    StrayPeer peer;
    std::string connect_error;
  };
  const std::vector<Case> cases = {
      {"a silent peer", StrayPeer::Silent, "connect to PulseAudio: no answer in 5 s"},
      {"a peer that hangs up", StrayPeer::HangsUp, "connect to PulseAudio: Connection terminated"},
      {"a peer that writes garbage", StrayPeer::Garbage, "connect to PulseAudio: Connection terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer_name);
    StrayListener listener(c.peer);
    ASSERT_TRUE(listener.listening());
    PulseServerVariable server(listener.pulse_server());
    const auto expected = expected_errors(c.connect_error);
    for (std::size_t i = 0; i < entry_points().size(); ++i) {
      SCOPED_TRACE(entry_points()[i].name);
      EXPECT_EQ(answer_of(entry_points()[i].error), expected[i]);
    }
    EXPECT_GT(listener.accepted(), 0u);
  }
}

TEST(PulseUnanswered, WithoutAServerEveryCallSaysTheConnectionWasRefused) {
  testing::TempDir dir;
  PulseServerVariable server("unix:" + (dir / "native").string());
  const auto expected = expected_errors("connect to PulseAudio: Connection refused");
  for (std::size_t i = 0; i < entry_points().size(); ++i) {
    SCOPED_TRACE(entry_points()[i].name);
    EXPECT_EQ(answer_of(entry_points()[i].error), expected[i]);
  }
}

// A host connected while the server ran, its device and that device's configuration.
struct Opened {
  std::shared_ptr<AudioHost> host;
  std::shared_ptr<AudioDevice> device;
  StreamConfig config;
  std::unique_ptr<InputStream> stream;  // built when a call needs one
};

std::optional<Opened> open_device(const std::string& name, bool with_stream, ErrorCallback on_error) {
  Opened opened;
  opened.host = default_audio_host();
  auto devices = opened.host->devices();
  if (!devices) {
    ADD_FAILURE() << devices.error();
    return std::nullopt;
  }
  std::string names;
  for (auto& device : *devices) {
    names += " [" + device->name().value_or("") + "]";
    if (device->name() == name) opened.device = device;
  }
  if (!opened.device) {
    ADD_FAILURE() << "no device " << name << " among" << names;
    return std::nullopt;
  }
  auto config = opened.device->default_input_config();
  if (!config) {
    ADD_FAILURE() << config.error();
    return std::nullopt;
  }
  opened.config = *config;
  if (with_stream) {
    auto stream = opened.device->build_input_stream(opened.config, [](const InputSamples&) {}, std::move(on_error));
    if (!stream) {
      ADD_FAILURE() << stream.error();
      return std::nullopt;
    }
    opened.stream = std::move(*stream);
  }
  return opened;
}

TEST(PulseUnanswered, AStoppedServerFailsEachRequestAndThenEveryLaterOneAtOnce) {
  REQUIRE_PULSE();
  testing::PulseServer pulse(
      "load-module module-null-source source_name=kestro_quiet description=\"Quiet Mic\"\n");
  ASSERT_EQ(pulse.failure(), "");
  PulseServerVariable server(pulse.address());
  struct Case {
    const char* request;
    bool needs_stream;
    std::function<std::string(Opened&)> error;
  };
  const std::vector<Case> cases = {
      {"the device listing", false, [](Opened& o) { return o.host->devices().error(); }},
      {"the device's configuration", false, [](Opened& o) { return o.device->default_input_config().error(); }},
      {"building a stream", false,
       [](Opened& o) {
         return o.device->build_input_stream(o.config, [](const InputSamples&) {}, [](const std::string&) {}).error();
       }},
      {"starting a stream", true, [](Opened& o) { return o.stream->play().error(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::promise<std::string> stream_error;
    auto reported_error = stream_error.get_future();
    auto opened = open_device("Quiet Mic", c.needs_stream,
                              [&stream_error, reported = false](const std::string& text) mutable {
                                if (!std::exchange(reported, true)) stream_error.set_value(text);
                              });
    ASSERT_TRUE(opened.has_value());
    pulse.pause();
    EXPECT_EQ(answer_of([&] { return c.error(*opened); }), kNoAnswer);
    // The connection is given up: no second wait, and a stream on it ends through its error callback.
    EXPECT_EQ(answer_of([&] { return opened->host->devices().error(); }), kNoAnswer);
    if (c.needs_stream) {
      ASSERT_EQ(reported_error.wait_for(kWatchdog), std::future_status::ready);
      EXPECT_EQ(reported_error.get(), kNoAnswer);
    }
    answer_of([&] {
      opened.reset();
      return true;
    });
    pulse.resume();
  }
}

TEST(PulseUnanswered, AStoppedServerFailsTheConnectionItself) {
  REQUIRE_PULSE();
  testing::PulseServer pulse("");
  ASSERT_EQ(pulse.failure(), "");
  PulseServerVariable server(pulse.address());
  pulse.pause();
  EXPECT_EQ(answer_of([] { return default_audio_host()->devices().error(); }),
            "connect to PulseAudio: no answer in 5 s");
  EXPECT_EQ(answer_of([] { return engine::list_input_devices().error(); }),
            "list input devices: connect to PulseAudio: no answer in 5 s");
  // A server that does not answer is no missing default device.
  EXPECT_EQ(answer_of([] { return engine::StreamingCapture::start(std::nullopt).error().detail(); }),
            "default input device: connect to PulseAudio: no answer in 5 s");
}

}  // namespace
}  // namespace kestro::platform
