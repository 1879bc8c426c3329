#pragma once
// A whole dictation without hardware: a headless application with recording ports, the scripted audio
// host, the recording key sink, fixed accessibility answers, a set microphone authorisation and the
// generated recogniser installed in a temporary model store.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_app.hpp"
#include "engine/control.hpp"
#include "engine/session.hpp"
#include "platform/audio_fake.hpp"
#include "platform/fake_microphone_access.hpp"
#include "platform/recording_key_sink.hpp"
#include "settings/state.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

inline constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8";

// Copies the generated transducer into `<root>/<kModelId>/` with an install record at `sample_rate`.
void install_generated_model(const std::filesystem::path& root, std::int32_t sample_rate = 16000);

class DictationRig : public ::testing::Test {
 public:
  DictationRig();
  ~DictationRig() override;

  // Settings with the installed model chosen, so that no repair is announced.
  static settings::Settings default_settings();

  // Replaces the settings in force (without a file write or an event).
  void set_settings(const settings::Settings& settings);

  // 10 ms chunks at 16 kHz into every playing stream.
  void deliver(const std::vector<float>& samples);
  // A tone the recogniser hears as "hello world", then enough silence to end the segment.
  void speak();
  // Waits (up to a minute) until the log holds `count` lines equal to `line`.
  void wait_for(const std::string& line, std::size_t count = 1);
  std::size_t count_of(const std::string& line) const;

  engine::EnginePhase phase() const { return engine::load_phase(*engine->phase()); }
  // The texts of the key-down events, joined.
  std::string typed() const;

  TempDir dirs;
  TempDir models;
  app::HeadlessApp app;
  std::shared_ptr<platform::FakeAudioHost> host;
  std::shared_ptr<platform::FixedAccessibility> accessibility = std::make_shared<platform::FixedAccessibility>();
  std::shared_ptr<platform::RecordingKeySink> keys = std::make_shared<platform::RecordingKeySink>();
  std::shared_ptr<platform::KeySink> key_sink = keys;
  std::shared_ptr<platform::FakeMicrophoneAccess> microphone =
      std::make_shared<platform::FakeMicrophoneAccess>(platform::kAuthorizationAuthorized);
  std::shared_ptr<engine::DictationPlatform> platform;  // change it only while no start runs
  std::shared_ptr<engine::EngineState> engine = std::make_shared<engine::EngineState>();
  std::shared_ptr<settings::SettingsState> settings_state;
  std::shared_ptr<RecordingPorts> ports;
};

}  // namespace kestro::testing
