/*
 * Scripted audio host: FakeAudioHost hands out FakeDevice objects built from its script, and each
 * device builds FakeStream objects that share the host's Shared block through a shared_ptr. A
 * stream adds its state to Shared::streams when built and removes it when destroyed, both under
 * the shared mutex. deliver and raise_error walk that list under the same lock and call only the
 * streams whose play succeeded. Each successful build's configuration goes into Shared::built for
 * built_configs.
 */
#include "platform/audio_fake.hpp"

#include <algorithm>

namespace kestro::platform {

struct FakeStreamState {
  DataCallback on_data;
  ErrorCallback on_error;
  bool playing = false;
};

struct FakeAudioHost::Shared {
  FakeHostScript script;
  // Recursive because callbacks run while deliver or raise_error hold it, so a callback that calls
  // live_streams or built_configs on the same thread takes it again instead of deadlocking.
  mutable std::recursive_mutex mutex;
  // Pointers to the state each live FakeStream owns; the constructor adds an entry and the
  // destructor erases it.
  std::vector<FakeStreamState*> streams;
  std::vector<StreamConfig> built;
};

namespace {

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::Shared> shared, std::optional<std::string> play_error,
             DataCallback on_data, ErrorCallback on_error)
      : shared_(std::move(shared)), play_error_(std::move(play_error)) {
    state_.on_data = std::move(on_data);
    state_.on_error = std::move(on_error);
    std::lock_guard lock(shared_->mutex);
    shared_->streams.push_back(&state_);
  }

  ~FakeStream() override {
    std::lock_guard lock(shared_->mutex);
    std::erase(shared_->streams, &state_);
  }

  Status play() override {
    // A scripted play error returns before playing is set, so the stream stays registered but
    // never receives deliveries or errors.
    if (play_error_) return fail(*play_error_);
    std::lock_guard lock(shared_->mutex);
    state_.playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost::Shared> shared_;
  std::optional<std::string> play_error_;
  FakeStreamState state_;
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice(std::shared_ptr<FakeAudioHost::Shared> shared, FakeDeviceScript script)
      : shared_(std::move(shared)), script_(std::move(script)) {}

  bool offers_input() const override { return script_.offers_input; }

  Result<std::string> name() const override {
    if (script_.name_error) return fail(*script_.name_error);
    return script_.name;
  }

  Result<StreamConfig> default_input_config() const override { return script_.config; }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) override {
    // A build error returns before the config is recorded, so built_configs lists only successful
    // builds.
    if (script_.build_error) return fail(*script_.build_error);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->built.push_back(config);
    }
    return std::unique_ptr<InputStream>(
        std::make_unique<FakeStream>(shared_, script_.play_error, std::move(on_data), std::move(on_error)));
  }

 private:
  std::shared_ptr<FakeAudioHost::Shared> shared_;
  FakeDeviceScript script_;
};

}  // namespace

FakeAudioHost::FakeAudioHost(FakeHostScript script) : shared_(std::make_shared<Shared>()) {
  shared_->script = std::move(script);
}

FakeAudioHost::~FakeAudioHost() = default;

Result<std::vector<std::shared_ptr<AudioDevice>>> FakeAudioHost::devices() {
  if (shared_->script.devices_error) return fail(*shared_->script.devices_error);
  std::vector<std::shared_ptr<AudioDevice>> devices;
  for (const auto& device : shared_->script.devices) devices.push_back(std::make_shared<FakeDevice>(shared_, device));
  return devices;
}

Result<std::shared_ptr<AudioDevice>> FakeAudioHost::default_input_device() {
  if (shared_->script.default_error) return fail(*shared_->script.default_error);
  const auto& index = shared_->script.default_device;
  // No default, or an index past the end (2 with two devices), gives a null device rather than an
  // error; each call makes a new FakeDevice.
  if (!index || *index >= shared_->script.devices.size()) return nullptr;
  return std::shared_ptr<AudioDevice>(std::make_shared<FakeDevice>(shared_, shared_->script.devices[*index]));
}

namespace {

template <class Call>
std::size_t for_each_playing(FakeAudioHost::Shared& shared, Call call) {
  std::lock_guard lock(shared.mutex);
  std::size_t count = 0;
  for (auto* stream : shared.streams) {
    // Streams that were built but never played are skipped and not counted, so the result is 0
    // when nothing plays.
    if (!stream->playing) continue;
    call(*stream);
    ++count;
  }
  return count;
}

}  // namespace

std::size_t FakeAudioHost::deliver(const InputSamples& samples) {
  return for_each_playing(*shared_, [&](FakeStreamState& stream) { stream.on_data(samples); });
}

std::size_t FakeAudioHost::raise_error(const std::string& text) {
  return for_each_playing(*shared_, [&](FakeStreamState& stream) { stream.on_error(text); });
}

std::size_t FakeAudioHost::live_streams() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->streams.size();
}

std::vector<StreamConfig> FakeAudioHost::built_configs() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

}  // namespace kestro::platform
