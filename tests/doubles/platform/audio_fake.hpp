#pragma once
// A scripted audio host for tests: devices with set names, configurations and failures, and streams that
// receive whatever the test delivers. Deliveries and stream destruction share one lock, so a destroyed
// stream never sees a callback again, as with a real host.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace kestro::platform {

struct FakeDeviceScript {
  std::string name;
  std::optional<std::string> name_error;  // name() fails with this text
  bool offers_input = true;
  Result<StreamConfig> config = StreamConfig{1, 48000, SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
};

struct FakeHostScript {
  std::vector<FakeDeviceScript> devices;
  std::optional<std::string> devices_error;  // enumeration fails with this text
  std::optional<std::size_t> default_device;  // index into `devices`
  std::optional<std::string> default_error;   // asking for the default fails with this text
};

class FakeAudioHost final : public AudioHost {
 public:
  explicit FakeAudioHost(FakeHostScript script);
  ~FakeAudioHost() override;

  Result<std::vector<std::shared_ptr<AudioDevice>>> devices() override;
  Result<std::shared_ptr<AudioDevice>> default_input_device() override;

  // Hands the buffer to every playing stream; returns how many received it.
  std::size_t deliver(const InputSamples& samples);
  // Calls the error callback of every playing stream.
  std::size_t raise_error(const std::string& text);
  std::size_t live_streams() const;
  std::vector<StreamConfig> built_configs() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestro::platform
