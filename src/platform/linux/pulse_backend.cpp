// The audio host of this platform: PulseAudio, from the backend module libkestro_pulse.so with libpulse,
// loaded when a host is first asked for.

#include "platform/audio.hpp"
#include "platform/backend_module.hpp"

namespace kestro::platform {
namespace {

constexpr const char* kModuleFile = "libkestro_pulse.so";

// Stands in when the module cannot be loaded: no devices, and the loader's text as the listing's error.
class UnavailableAudioHost final : public AudioHost {
 public:
  explicit UnavailableAudioHost(std::string reason) : reason_(std::move(reason)) {}
  Result<std::vector<std::shared_ptr<AudioDevice>>> devices() override { return fail(reason_); }
  Result<std::shared_ptr<AudioDevice>> default_input_device() override { return fail(reason_); }

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<AudioHost> default_audio_host() {
  auto create = module_function<AudioHost*()>(kModuleFile, "kestro_pulse_audio_host");
  if (!create) return std::make_shared<UnavailableAudioHost>(create.error());
  AudioHost* host = (*create)();
  if (!host) return std::make_shared<UnavailableAudioHost>("PulseAudio host could not be created");
  return std::shared_ptr<AudioHost>(host);
}

}  // namespace kestro::platform
