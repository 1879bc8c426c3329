/*
 * Tests the engine's shared state and reporting. It covers the text and kind code of each
 * EngineError, the exact JSON of the state, transcript and status payloads, the order in which an
 * error reaches the shell ports, the pages and the HUD, and the single phase byte with its guard.
 * The status tests put a stub recognizer in the cache. They check that it counts as loaded only
 * for a matching, installed model, and that a busy or poisoned cache reads as not loaded instead
 * of blocking. Phase bytes 1 to 5 count as active; any other value reads as idle.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "app/headless_app.hpp"
#include "engine/state.hpp"
#include "settings/state.hpp"
#include "support/installed_model.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_dir.hpp"

namespace kestro::engine {
namespace {

using settings::Settings;
using Variant = EngineError::Variant;

// Each case checks the variant, the detail, the kind code, and that streaming the error prints
// exactly its detail. An unknown or empty model id falls back to the generic speech-model name.
TEST(EngineError, EveryVariantHasItsDetailAndKindCode) {
  struct Case {
    EngineError error;
    Variant variant;
    std::string detail;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {EngineError::model_not_installed("parakeet-tdt-1.1b-int8", "en"), Variant::ModelNotInstalled,
       "en requires Parakeet TDT 1.1B; download it in Settings", "model"},
      {EngineError::model_not_installed("parakeet-tdt-0.6b-v3-int8", "de"), Variant::ModelNotInstalled,
       "de requires Parakeet TDT 0.6b v3; download it in Settings", "model"},
      {EngineError::model_not_installed("some-other-model", "en"), Variant::ModelNotInstalled,
       "en requires Speech model; download it in Settings", "model"},
      {EngineError::model_unsupported_language("", "xx"), Variant::ModelUnsupportedLanguage,
       "Speech model does not support xx; select a compatible model in Settings", "model"},
      {EngineError::model_unsupported_language("whisper-large-v3-turbo-int8", "Auto"),
       Variant::ModelUnsupportedLanguage,
       "Whisper Large v3 Turbo does not support Auto; select a compatible model in Settings", "model"},
      {EngineError::model_contract("invalid sample rate"), Variant::ModelContract,
       "model contract mismatch: invalid sample rate", "model"},
      {EngineError::message("active model selection: boom"), Variant::Message, "active model selection: boom",
       "model"},
      {EngineError::microphone_permission(), Variant::MicrophonePermission, "microphone permission not granted",
       "mic"},
      {EngineError::accessibility_permission(), Variant::AccessibilityPermission,
       "accessibility permission not granted", "ax"},
      {EngineError::secure_input(), Variant::SecureInput, "secure input is enabled", "secure-input"},
      {EngineError::no_speech(), Variant::NoSpeech, "no speech detected", "empty"},
      {EngineError::capture("capture thread exited before startup"), Variant::Capture,
       "capture thread exited before startup", "mic"},
      {EngineError::decode("recognizer mutex poisoned"), Variant::Decode, "recognizer mutex poisoned", "decode"},
      {EngineError::unsupported(), Variant::Unsupported, "engine unsupported on this platform", "ax"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.variant(), c.variant) << c.detail;
    EXPECT_EQ(c.error.detail(), c.detail);
    EXPECT_EQ(c.error.kind_code(), c.kind) << c.detail;
    std::ostringstream shown;
    shown << c.error;
    EXPECT_EQ(shown.str(), c.detail);
  }
}

TEST(EnginePayloads, ExactBytes) {
  // Absent kind and message are left out of a state payload, while a status payload writes an
  // absent model id as null.
  EXPECT_EQ(encode_state_payload({"recording", {}, {}}).value(), R"({"phase":"recording"})");
  EXPECT_EQ(encode_state_payload({"error", "mic", "a \"quoted\" text"}).value(),
            R"({"phase":"error","kind":"mic","message":"a \"quoted\" text"})");
  EXPECT_EQ(encode_transcript_payload({" hello"}).value(), R"({"text":" hello"})");
  EXPECT_EQ(to_compact_form(to_ordered_json(EngineStatus{})).value(),
            R"({"modelReady":false,"modelId":null,"recognizerLoaded":false,"recording":false})");
  EXPECT_EQ(to_compact_form(to_ordered_json(EngineStatus{true, "m", true, true})).value(),
            R"({"modelReady":true,"modelId":"m","recognizerLoaded":true,"recording":true})");
  EXPECT_EQ(kMicrophoneFailureText,
            "Kestro can\xE2\x80\x99t use the current microphone. Connect or select one, then try again.");
}

// Each test gets a headless app whose ports record every call as a text line, in order.
struct EngineReports : ::testing::Test {
  app::HeadlessApp app{{}};
  std::shared_ptr<testing::RecordingPorts> ports = testing::install_recording_ports(app);
};

TEST_F(EngineReports, ErrorPayloadReportsToShellThenPagesThenHidesTheHud) {
  // The shell hears the error first and then the phase; next the pages get the state event, and
  // the HUD is hidden last.
  emit_error_payload(app, "ax", "accessibility permission not granted");
  EXPECT_EQ(ports->log(), (std::vector<std::string>{
                              "on_engine_error ax|accessibility permission not granted",
                              "on_engine_phase error",
                              R"(event engine://state {"phase":"error","kind":"ax","message":"accessibility permission not granted"})",
                              "status_hud_hide",
                          }));
}

TEST_F(EngineReports, StartErrorShowsTheMicrophoneTextForCaptureFailuresOnly) {
  const std::string mic(kMicrophoneFailureText);
  ::testing::internal::CaptureStderr();
  // For a capture failure, stderr gets the raw detail, while the shell and the pages get the fixed
  // microphone text under kind "mic".
  emit_start_error(app, EngineError::capture("capture thread exited before startup"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "engine: dictation start failed: capture thread exited before startup\n");
  EXPECT_EQ(ports->log()[0], "on_engine_error mic|" + mic);
  EXPECT_EQ(ports->log()[2], R"(event engine://state {"phase":"error","kind":"mic","message":")" + mic + R"("})");

  ports->clear();
  // Any other error keeps its own detail and produces the same four log lines as an error payload.
  emit_start_error(app, EngineError::model_not_installed("parakeet-tdt-0.6b-v3-int8", "de"));
  EXPECT_EQ(ports->log()[0], "on_engine_error model|de requires Parakeet TDT 0.6b v3; download it in Settings");
  EXPECT_EQ(ports->log().size(), 4u);
}

TEST(EngineReportsWithoutShell, EventsStillReachThePages) {
  app::HeadlessApp app({});
  auto sink = std::make_shared<app::RecordingEventSink>();
  app.add_event_sink(sink);
  emit_error_payload(app, "decode", "x");
  emit_state(app, {"done", {}, {}});
  emit_transcript(app, {"hi"});
  // Transcript bytes that are not valid UTF-8 produce no event; the other events still arrive in
  // emission order.
  emit_transcript(app, {"\xff"});  // not UTF-8: dropped
  EXPECT_EQ(sink->events(), (std::vector<app::RecordingEventSink::Event>{
                                {"engine://state", R"({"phase":"error","kind":"decode","message":"x"})"},
                                {"engine://state", R"({"phase":"done"})"},
                                {"engine://transcript", R"({"text":"hi"})"},
                            }));
}

TEST(EnginePhase, UnknownBytesReadAsIdleAndInactive) {
  // 7 is not a phase, so it loads as Idle. Yet the swap from Idle fails, because the stored byte
  // is still 7; only after Idle is stored does the swap succeed.
  PhaseCell phase{7};
  EXPECT_EQ(load_phase(phase), EnginePhase::Idle);
  EXPECT_FALSE(phase_is_active(7));
  EXPECT_FALSE(phase_is_active(0));
  for (std::uint8_t value = 1; value <= 5; ++value) EXPECT_TRUE(phase_is_active(value)) << int(value);
  EXPECT_FALSE(compare_and_swap_phase(phase, EnginePhase::Idle, EnginePhase::Starting));
  store_phase(phase, EnginePhase::Idle);
  EXPECT_TRUE(compare_and_swap_phase(phase, EnginePhase::Idle, EnginePhase::Starting));
  EXPECT_EQ(load_phase(phase), EnginePhase::Starting);
}

TEST(PhaseGuard, StoresIdleOnUnwindingAndLeavesThePhaseWhenDisarmed) {
  EngineState state;
  store_phase(*state.phase(), EnginePhase::Starting);
  try {
    // An armed guard stores Idle when it is destroyed, here while unwinding from the throw.
    PhaseGuard guard(state.phase());
    throw std::runtime_error("start failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(load_phase(*state.phase()), EnginePhase::Idle);

  store_phase(*state.phase(), EnginePhase::Recording);
  {
    PhaseGuard guard(state.phase());
    guard.disarm();
  }
  EXPECT_EQ(load_phase(*state.phase()), EnginePhase::Recording);

  {
    PhaseGuard first(state.phase());
    first.disarm();
    // Moving carries the disarmed flag, so neither guard stores and the phase stays Recording.
    PhaseGuard moved(std::move(first));
    EXPECT_TRUE(moved.disarmed());
  }
  EXPECT_EQ(load_phase(*state.phase()), EnginePhase::Recording);
  {
    PhaseGuard first(state.phase());
    // The phase was Recording before this block, so Idle afterwards shows that the moved-to guard
    // stored it.
    PhaseGuard moved(std::move(first));  // only the moved-to guard stores, once
  }
  EXPECT_EQ(load_phase(*state.phase()), EnginePhase::Idle);
}

// Stub recognizer that carries only the cache key, a model id and a language; its decode returns
// empty text.
class FakeRecognizer final : public CachedRecognizer {
 public:
  FakeRecognizer(std::string model_id, std::optional<std::string> language)
      : model_id_(std::move(model_id)), language_(std::move(language)) {}
  const std::string& model_id() const override { return model_id_; }
  const std::optional<std::string>& language() const override { return language_; }
  std::string decode(std::span<const float>, std::int32_t) override { return {}; }

 private:
  std::string model_id_;
  std::optional<std::string> language_;
};

// Under the cache's lock, replaces whatever the cache holds with a stub built for this key.
void cache(EngineState& state, std::string model_id, std::optional<std::string> language) {
  **state.recognizer_cache()->lock() = std::make_unique<FakeRecognizer>(std::move(model_id), std::move(language));
}

TEST(EngineStatus, FreshStateWithoutModelReportsNothingReady) {
  EngineState state;
  // With no selection every flag is false and the model id is null. A selection marked not
  // installed reports its id but is not ready.
  EXPECT_EQ(engine_status_for(state, std::nullopt), EngineStatus{});
  EXPECT_EQ(engine_status_for(state, model_download::SpeechModelSelection{"m", "en", false}), (EngineStatus{false, "m", false, false}));
}

TEST(EngineStatus, RecognizerCountsAsLoadedOnlyForTheExactKey) {
  const model_download::SpeechModelSelection active{"parakeet-tdt-0.6b-v3-int8", "de", true};
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::optional<std::string>>> cached;
    bool loaded;
  };
  // Both the model id and the language must equal the selection's; an absent language does not
  // match "de".
  const std::vector<Case> cases = {
      {"empty cache", std::nullopt, false},
      {"same key", std::pair{active.model_id, std::optional<std::string>("de")}, true},
      {"other language", std::pair{active.model_id, std::optional<std::string>("en")}, false},
      {"built without a language", std::pair{active.model_id, std::optional<std::string>()}, false},
      {"other model", std::pair{std::string("whisper-large-v3-turbo-int8"), std::optional<std::string>("de")},
       false},
  };
  for (const auto& c : cases) {
    EngineState state;
    if (c.cached) cache(state, c.cached->first, c.cached->second);
    EXPECT_EQ(engine_status_for(state, active).recognizer_loaded, c.loaded) << c.name;
    // The selection is marked installed, so model_ready holds in every case, loaded or not.
    EXPECT_TRUE(engine_status_for(state, active).model_ready) << c.name;
  }

  EngineState not_installed;
  cache(not_installed, active.model_id, "de");
  // A matching recognizer still does not count as loaded when the selection says the model is not
  // installed.
  EXPECT_FALSE(engine_status_for(not_installed, model_download::SpeechModelSelection{active.model_id, "de", false}).recognizer_loaded);
}

TEST(EngineStatus, BusyOrPoisonedCacheReadsAsNotLoadedWithoutWaiting) {
  const model_download::SpeechModelSelection active{"m", "en", true};
  EngineState state;
  cache(state, "m", "en");
  ASSERT_TRUE(engine_status_for(state, active).recognizer_loaded);

  std::promise<void> held, release;
  // The thread holds the cache lock until it is released, standing in for a long decode.
  std::thread decoder([&] {
    auto guard = state.recognizer_cache()->lock();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // The status does not wait for the lock: a cache it cannot lock right now reads as not loaded,
  // and so does the poisoned one below.
  EXPECT_FALSE(engine_status_for(state, active).recognizer_loaded);
  release.set_value();
  decoder.join();

  state.recognizer_cache()->poison_for_test();
  EXPECT_FALSE(engine_status_for(state, active).recognizer_loaded);
}

TEST(EngineStatus, CommandBodyReadsTheChoiceFromTheSettingsAndTheStore) {
  testing::TempDir temp;
  Settings stored;
  stored.dictation.language = "de";
  settings::SettingsState settings(temp / "settings.json", stored);
  EngineState state;
  cache(state, "parakeet-tdt-0.6b-v3-int8", "de");

  // Without a models directory the model counts as not installed, so the matching cached
  // recognizer is not reported as loaded.
  EXPECT_EQ(engine_status_in(state, settings, std::nullopt),
            (EngineStatus{false, "parakeet-tdt-0.6b-v3-int8", false, false}));
  // Installing the model under the directory and setting the phase to Recording turn all three
  // flags true; the language "de" comes from the stored settings.
  testing::install_fake_speech_model(temp / "models", "parakeet-tdt-0.6b-v3-int8");
  store_phase(*state.phase(), EnginePhase::Recording);
  EXPECT_EQ(engine_status_in(state, settings, temp / "models"),
            (EngineStatus{true, "parakeet-tdt-0.6b-v3-int8", true, true}));
}

TEST(EngineStatus, RecordingFollowsThePhaseByte) {
  EngineState state;
  for (std::uint8_t value : {0, 1, 2, 3, 4, 5, 6, 7, 255}) {
    state.phase()->store(value);
    // Only bytes 1 through 5 report recording; 0, 6, 7 and 255 do not.
    EXPECT_EQ(engine_status_for(state, std::nullopt).recording, value >= 1 && value <= 5) << int(value);
  }
}

}  // namespace
}  // namespace kestro::engine
