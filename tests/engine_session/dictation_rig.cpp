/*
 * Builds each dictation test's world. The generated transducer is copied into a temporary model
 * store, and a fake audio host plays one mono 16 kHz float microphone. A DictationPlatform joins
 * that host, the fixed accessibility, the recording key sink, the microphone access and the store,
 * and the app then manages it beside the engine and the settings state. Tests feed samples through
 * deliver or speak, poll the recording ports' log with wait_for, and read what was typed from the
 * key-down events.
 */
#include "engine_session/dictation_rig.hpp"

#include "support/installed_model.hpp"

#include <algorithm>
#include <thread>

#include "fixtures/paths.hpp"
#include "fixtures/signals.hpp"
#include "model_download/store.hpp"

namespace kestro::testing {

namespace fs = std::filesystem;

// Only the transducer family is installed, under kModelId, which default_settings selects.
void install_generated_model(const fs::path& root, std::int32_t sample_rate) {
  install_generated_speech_model(root, GeneratedFamily::Transducer, kModelId, sample_rate);
}

namespace {

platform::FakeHostScript one_microphone() {
  platform::FakeDeviceScript microphone;
  microphone.name = "Test Mic";
  microphone.config = platform::StreamConfig{1, 16000, platform::SampleFormat::F32};
  return {{microphone}, std::nullopt, 0};
}

}  // namespace

settings::Settings DictationRig::default_settings() {
  settings::Settings settings;
  settings.dictation.active_model_id = kModelId;
  return settings;
}

// dirs is declared before app, so it exists when app is built. The model is installed before the
// platform is made, and the platform's lambdas capture the host pointer and the store path by
// value.
DictationRig::DictationRig()
    : app({app::UserDirs{dirs.path() / "config", dirs.path() / "data"}}),
      host(std::make_shared<platform::FakeAudioHost>(one_microphone())) {
  install_generated_model(models.path());
  platform = std::make_shared<engine::DictationPlatform>(engine::DictationPlatform{
      [host = host] { return std::static_pointer_cast<platform::AudioHost>(host); }, accessibility, key_sink,
      microphone, [root = models.path()] { return std::optional<fs::path>(root); },
      std::make_shared<engine::SessionIdCounter>()});
  settings_state = std::make_shared<settings::SettingsState>(dirs.path() / "settings.json", default_settings());
  app.manage(platform);
  app.manage(engine);
  app.manage(settings_state);
  engine::install_dictation_port(app);
  ports = install_recording_ports(app);
}

DictationRig::~DictationRig() {
  // A session still running would outlive the application its worker reports to.
  if (phase() == engine::EnginePhase::Recording || phase() == engine::EnginePhase::Processing) {
    (void)engine::stop_dictation(app, *engine);
  }
}

void DictationRig::set_settings(const settings::Settings& settings) { *settings_state->lock() = settings; }

void DictationRig::deliver(const std::vector<float>& samples) {
  // 160 samples are 10 ms at 16 kHz, and the last chunk takes the remainder: 3250 samples go out
  // as twenty chunks of 160 and one of 50.
  constexpr std::size_t kChunk = 160;
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, samples.size() - at);
    host->deliver(std::span<const float>(samples.data() + at, n));
  }
}

void DictationRig::speak() {
  // At 16 kHz this gives 200 ms of silence before the tone and a full second after it.
  deliver(std::vector<float>(3200, 0.0f));
  deliver(tone(1.5, 0.1));
  deliver(std::vector<float>(16000, 0.0f));
}

std::size_t DictationRig::count_of(const std::string& line) const {
  // Counts whole-line matches in one snapshot of the log.
  const auto log = ports->log();
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

void DictationRig::wait_for(const std::string& line, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (count_of(line) < count) {
    // A fatal failure here returns only from wait_for; the calling test goes on unless it checks
    // for the failure.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never logged: " << line;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string DictationRig::typed() const {
  std::string text;
  for (const auto& event : keys->events()) {
    // Key-ups carry the same text as their downs, so reading only the downs keeps each chunk from
    // being counted twice.
    if (!event.down) continue;
    for (char16_t unit : event.text) text.push_back(static_cast<char>(unit));  // the tests type ASCII only
  }
  return text;
}

}  // namespace kestro::testing
