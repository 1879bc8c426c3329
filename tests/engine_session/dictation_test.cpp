// Whole dictations through the session control: what the shell, the pages and the HUD hear, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "engine_session/dictation_rig.hpp"
#include "engine_session/reports.hpp"
#include "fixtures/signals.hpp"
#include "support/eventually.hpp"
#include "support/process_threads.hpp"

namespace kestro::engine {
namespace {

using testing::DictationRig;
using Dictation = DictationRig;

TEST_F(Dictation, StartSegmentFailedSegmentAndStopReportInOrder) {
  ASSERT_TRUE(start_dictation(app));
  EXPECT_EQ(phase(), EnginePhase::Recording);
  EXPECT_EQ(ports->log(), joined({{"on_engine_phase starting"}, kRecording}));

  ports->clear();
  speak();
  wait_for(R"(event engine://transcript {"text":"hello world"})");
  wait_for("status_hud_show listening");
  EXPECT_EQ(typed(), "hello world");

  accessibility->trusted = false;  // read by the worker only after the next chunk arrives
  speak();
  wait_for("status_hud_hide");

  accessibility->trusted = true;
  speak();
  wait_for(R"(event engine://transcript {"text":" hello world"})");
  wait_for("status_hud_show listening", 3);

  ASSERT_TRUE(stop_dictation(app, *engine));
  EXPECT_EQ(phase(), EnginePhase::Idle);
  EXPECT_EQ(ports->log(), joined({kProcessing,
                                  {R"(event engine://transcript {"text":"hello world"})"},
                                  kRecording,  //
                                  kProcessing,
                                  kRecording,
                                  error_report("ax", kAxMessage),  //
                                  kProcessing,
                                  {R"(event engine://transcript {"text":" hello world"})"},
                                  kRecording,  //
                                  kTranscribing,
                                  kDone}));
  EXPECT_EQ(typed(), "hello world hello world") << "the failed segment typed nothing";
  EXPECT_EQ(host->live_streams(), 0u);
}

TEST_F(Dictation, EverySegmentFailedEndsWithTheErrorInsteadOfDone) {
  ASSERT_TRUE(start_dictation(app));
  accessibility->trusted = false;
  speak();
  wait_for("status_hud_hide");
  ports->clear();
  auto outcome = stop_dictation_with_outcome(app, *engine);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(ports->log(), joined({kTranscribing, error_report("ax", kAxMessage)}));
  EXPECT_EQ(phase(), EnginePhase::Idle);
  EXPECT_EQ(typed(), "");
}

TEST_F(Dictation, ATypedSegmentAndALaterFailedOneStillEndWithDone) {
  ASSERT_TRUE(start_dictation(app));
  speak();
  wait_for("status_hud_show listening", 2);
  accessibility->secure_input = true;
  speak();
  wait_for("status_hud_hide");
  ports->clear();
  EXPECT_EQ(stop_dictation_with_outcome(app, *engine), false);
  EXPECT_EQ(ports->log(), joined({kTranscribing, kDone}));
}

TEST_F(Dictation, SegmentsThatHoldNothingReportNothingOrOnlyThePhases) {
  ASSERT_TRUE(start_dictation(app));
  ports->clear();
  // 1599 samples at 16 kHz are too short: no phase move at all.
  deliver(std::vector<float>(3200, 0.0f));
  deliver(testing::tone(0.1, 0.1));
  deliver(std::vector<float>(16000, 0.0f));
  ASSERT_TRUE(stop_dictation(app, *engine));
  EXPECT_EQ(ports->log(), joined({kTranscribing, kDone}));
  EXPECT_EQ(typed(), "");
}

struct StartFailure {
  std::string name;
  std::function<void(DictationRig&)> arrange;
  std::string text;
  std::string kind;
  std::string message;  // the reported message, when it differs from the returned text
};

TEST_F(Dictation, EveryStartFailureIsReportedAfterTheStartingNoticeAndLeavesIdle) {
  const std::string mic(kMicrophoneFailureText);
  const std::vector<StartFailure> cases = {
      {"microphone denied", [](DictationRig& rig) { rig.microphone->set_status(platform::kAuthorizationDenied); },
       "microphone permission not granted", "mic", ""},
      {"microphone undecided",
       [](DictationRig& rig) { rig.microphone->set_status(platform::kAuthorizationNotDetermined); },
       "microphone permission not granted", "mic", ""},
      {"not installed",
       [](DictationRig& rig) {
         auto settings = DictationRig::default_settings();
         settings.dictation.language = "de";
         rig.set_settings(settings);
         rig.platform->models_root = [root = rig.dirs.path() / "empty"] { return std::optional(root); };
       },
       "de requires Parakeet TDT 0.6b v3; download it in Settings", "model", ""},
      {"no models root",
       [](DictationRig& rig) { rig.platform->models_root = [] { return std::optional<std::filesystem::path>(); }; },
       "en requires Parakeet TDT 0.6b v3; download it in Settings", "model", ""},
      {"sample rate", [](DictationRig& rig) { testing::install_generated_model(rig.models.path(), 0); },
       "model contract mismatch: invalid sample rate", "model", ""},
      {"accessibility", [](DictationRig& rig) { rig.accessibility->trusted = false; }, kAxMessage, "ax", ""},
      {"capture",
       [](DictationRig& rig) {
         auto settings = DictationRig::default_settings();
         settings.dictation.input_device_id = "Vanished Mic";
         rig.set_settings(settings);
       },
       mic, "mic", ""},
      {"poisoned slot", [](DictationRig& rig) { rig.engine->session_slot().poison_for_test(); }, mic, "mic", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig& rig = *this;
    struct Restore {
      DictationRig& rig;
      std::shared_ptr<DictationPlatform> saved = std::make_shared<DictationPlatform>(*rig.platform);
      ~Restore() {
        *rig.platform = *saved;
        rig.accessibility->trusted = true;
        rig.microphone->set_status(platform::kAuthorizationAuthorized);
        rig.set_settings(DictationRig::default_settings());
        testing::install_generated_model(rig.models.path());
      }
    } restore{rig};
    ports->clear();
    c.arrange(rig);
    auto started = start_dictation(app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text);
    EXPECT_EQ(ports->log(),
              joined({{"on_engine_phase starting"}, error_report(c.kind, c.message.empty() ? c.text : c.message)}));
    EXPECT_EQ(phase(), EnginePhase::Idle);
    EXPECT_EQ(host->live_streams(), 0u);
  }
}

TEST_F(Dictation, OnlyAPressWhoseStartFailsTellsTheShellOfTheFailure) {
  const std::string told = "on_background_start_failure microphone permission not granted";
  microphone->set_status(platform::kAuthorizationDenied);
  // A page's start answers the page itself.
  EXPECT_FALSE(toggle_dictation_command(app));
  EXPECT_EQ(count_of(told), 0u);
  ports->clear();
  request_toggle(app);
  wait_for(told);
  EXPECT_EQ(ports->log(), joined({{"on_engine_phase starting"}, error_report("mic", "microphone permission not granted"), {told}}));

  // A press refused while another start runs is no failed start.
  ports->clear();
  store_phase(*engine->phase(), EnginePhase::Starting);
  request_toggle(app);
  app.runtime().wait_until_idle();
  store_phase(*engine->phase(), EnginePhase::Idle);
  EXPECT_EQ(ports->log(), Lines{});
}

TEST_F(Dictation, StartsOvertakenWhileTheCaptureOpensGiveUpSilently) {
  // The capture opens on its own thread while the start waits: that is where the world changes.
  const auto plain = std::make_shared<DictationPlatform>(*platform);
  auto opened_host = [host = host] { return std::static_pointer_cast<platform::AudioHost>(host); };

  platform->audio_host = [this, opened_host] {
    store_phase(*engine->phase(), EnginePhase::Idle);
    return opened_host();
  };
  EXPECT_EQ(start_dictation(app), Status(fail(kStartupStateChanged)));
  EXPECT_EQ(ports->log(), Lines{"on_engine_phase starting"});
  EXPECT_EQ(phase(), EnginePhase::Idle);
  EXPECT_EQ(host->live_streams(), 0u);
  {
    auto slot = engine->session_slot().lock();
    EXPECT_EQ(**slot, nullptr);
  }

  ports->clear();
  platform->audio_host = [this, plain, opened_host] {
    auto intruder =
        StreamingSession::start(app, engine->recognizer_cache(),
                                *dictation_model_from_selection_in(models.path(), {testing::kModelId, "en", true}),
                                engine->phase(), engine->phase_steps(), {}, std::nullopt, plain);
    **engine->session_slot().lock() = std::make_shared<StreamingSession>(std::move(*intruder));
    return opened_host();
  };
  EXPECT_EQ(start_dictation(app), Status(fail(kAlreadyRecording)));
  EXPECT_EQ(ports->log(), Lines{"on_engine_phase starting"});
  EXPECT_EQ(phase(), EnginePhase::Idle);
  EXPECT_EQ(host->live_streams(), 1u) << "the intruder's stream only";
  std::shared_ptr<StreamingSession> intruder = std::move(**engine->session_slot().lock());
  ASSERT_TRUE(StreamingSession::stop(std::move(*intruder)));
}

TEST_F(Dictation, AStartTaskThatFailsIsReportedAsAMicrophoneFailure) {
  struct ThrowingAccessibility final : platform::Accessibility {
    bool is_process_trusted() override { throw std::runtime_error("boom"); }
    bool is_secure_input_enabled() override { return false; }
    void prompt_for_trust() override {}
  };
  platform->accessibility = std::make_shared<ThrowingAccessibility>();
  const std::string mic(kMicrophoneFailureText);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start_dictation(app), Status(fail(mic)));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "engine: dictation start failed: dictation startup task failed: boom\n"),
            std::string::npos);
  EXPECT_EQ(ports->log(), joined({{"on_engine_phase starting"}, error_report("mic", mic)}));
  EXPECT_EQ(phase(), EnginePhase::Idle);
}

TEST_F(Dictation, RefusalsWhileStartingTranscribingOrUpdatingChangeNothing) {
  for (EnginePhase busy : {EnginePhase::Starting, EnginePhase::Transcribing, EnginePhase::ReservedForUpdate}) {
    SCOPED_TRACE(static_cast<int>(busy));
    ports->clear();
    store_phase(*engine->phase(), busy);
    EXPECT_EQ(toggle_dictation(app), Status(fail(kStartingOrTranscribing)));
    EXPECT_EQ(start_dictation(app), Status(fail(kBusy)));
    EXPECT_EQ(stop_dictation(app, *engine), Status(fail(kNotRecording)));
    EXPECT_EQ(ports->log(), Lines{}) << "an active phase keeps the HUD";
    EXPECT_EQ(phase(), busy);
  }
  store_phase(*engine->phase(), EnginePhase::Idle);
  ports->clear();
  EXPECT_EQ(stop_dictation(app, *engine), Status(fail(kNotRecording)));
  EXPECT_EQ(ports->log(), Lines{"status_hud_hide"});

  // Recording without a session in the slot: the stop wins the phase, finds nothing and settles idle.
  store_phase(*engine->phase(), EnginePhase::Recording);
  ports->clear();
  EXPECT_EQ(stop_dictation(app, *engine), Status(fail(kNotRecording)));
  EXPECT_EQ(ports->log(), Lines{"status_hud_hide"});
  EXPECT_EQ(phase(), EnginePhase::Idle);
}

TEST_F(Dictation, ToggleStartsThenStopsAndTheCommandsAnswerNull) {
  EXPECT_EQ(toggle_dictation_command(app), Json(nullptr));
  EXPECT_EQ(phase(), EnginePhase::Recording);
  EXPECT_EQ(start_dictation_command(app), Result<Json>(fail(kBusy)));
  EXPECT_EQ(toggle_dictation_command(app), Json(nullptr));
  EXPECT_EQ(phase(), EnginePhase::Idle);
  EXPECT_EQ(stop_dictation_command(app), Result<Json>(fail(kNotRecording)));

  ports->clear();
  request_toggle(app);
  wait_for(kStateRecording);
  request_toggle(app);
  wait_for(kDone.back());
  EXPECT_EQ(ports->log(), joined({{"on_engine_phase starting"}, kRecording, kTranscribing, kDone}));
  EXPECT_EQ(phase(), EnginePhase::Idle);
}

TEST_F(Dictation, AStopRightAfterTheStartWasRecordedWaitsForTheStartsReports) {
  // A stop issued the moment the start reports recording: without ordering, its hide would come before the
  // start's show, and the HUD would be left "listening" over an idle engine.
  std::future<Status> stopping;
  ports->set_on_call([&](const std::string& line) {
    if (line != "on_engine_phase recording") return;
    stopping = std::async(std::launch::async, [this] { return stop_dictation(app, *engine); });
    // Gives the stop the chance to overtake; it must not report anything before the start's reports end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (count_of("on_engine_phase transcribing") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ASSERT_TRUE(start_dictation(app));
  ports->set_on_call(nullptr);
  EXPECT_EQ(stopping.get(), Status{});
  EXPECT_EQ(ports->log(), joined({{"on_engine_phase starting"}, kRecording, kTranscribing, kDone}));
}

constexpr auto kWatchdog = std::chrono::minutes(1);

TEST_F(Dictation, AStopOnTheMainThreadWhileTheStartsHudReportWaitsForThatThreadCompletes) {
  // The start's HUD report waits for the main thread, as a window query made off it does, and the main
  // thread runs a stop meanwhile. Had the start held what the stop needs across its report, the two would
  // wait for each other until the watchdog let the report go.
  std::promise<void> in_report;
  std::promise<void> main_thread_free;
  std::shared_future<void> main_back = main_thread_free.get_future().share();
  std::atomic<bool> armed{true};
  std::atomic<bool> answered_in_time{false};
  ports->set_on_call([&](const std::string& line) {
    if (line != "status_hud_show listening" || !armed.exchange(false)) return;
    in_report.set_value();
    answered_in_time = main_back.wait_for(kWatchdog) == std::future_status::ready;
  });
  Status stopped = fail("the stop never ran");
  std::thread main_thread([&, entered = in_report.get_future()] {
    entered.wait();
    stopped = stop_dictation(app, *engine);
    main_thread_free.set_value();
  });
  const Status started = start_dictation(app);
  main_thread.join();
  ports->set_on_call(nullptr);
  EXPECT_TRUE(started);
  EXPECT_TRUE(answered_in_time) << "the stop waited for the start's report";
  EXPECT_EQ(stopped, Status{});
  EXPECT_EQ(ports->log(), joined({{"on_engine_phase starting"}, kRecording, kTranscribing, kDone}));
  EXPECT_EQ(phase(), EnginePhase::Idle);
}

// Reads a log as the reports of whole phase steps and checks that each step may follow the one before.
class ReportOrder {
 public:
  // The first line that breaks the order, or nothing.
  std::optional<std::string> first_fault(const Lines& log) {
    const std::string transcript = "event engine://transcript ";
    for (std::size_t at = 0; at < log.size();) {
      // A segment's move fails while its session's start has not yet reached recording, or once its
      // stop has begun: then its text comes without a phase of its own. After the stop it never comes.
      if (log[at].starts_with(transcript)) {
        if (state_ == "idle") return "transcript in " + state_ + " at " + std::to_string(at);
        ++at;
        continue;
      }
      const Step* step = step_at(log, at);
      if (!step) return "no whole step at " + std::to_string(at) + ": " + log[at];
      if (std::find(step->after.begin(), step->after.end(), state_) == step->after.end()) {
        return step->name + " after " + state_ + " at " + std::to_string(at);
      }
      state_ = step->leads_to;
      at += step->lines.size();
    }
    return std::nullopt;
  }
  const std::string& state() const { return state_; }

 private:
  struct Step {
    std::string name;
    Lines lines;
    std::vector<std::string> after;
    std::string leads_to;
  };
  const Step* step_at(const Lines& log, std::size_t at) const {
    for (const Step& step : steps_) {
      if (at + step.lines.size() <= log.size() &&
          std::equal(step.lines.begin(), step.lines.end(), log.begin() + static_cast<std::ptrdiff_t>(at))) {
        return &step;
      }
    }
    return nullptr;
  }
  std::string state_ = "idle";
  const std::vector<Step> steps_ = {
      {"starting", {"on_engine_phase starting"}, {"idle"}, "starting"},
      {"recording", kRecording, {"starting", "processing"}, "recording"},
      {"processing", kProcessing, {"recording"}, "processing"},
      {"transcribing", kTranscribing, {"recording", "processing"}, "transcribing"},
      {"done", kDone, {"transcribing"}, "idle"},
      {"refused stop", {"status_hud_hide"}, {"idle"}, "idle"},
  };
};

TEST_F(Dictation, UnderConcurrentTogglesEveryStepIsReportedWholeAndInPhaseOrder) {
  // Four threads toggle while speech keeps the worker moving between recording and processing, and every
  // report yields to the others, so that steps taken at the same moment are reported across each other's.
  ports->set_on_call([](const std::string&) { std::this_thread::yield(); });
  std::atomic<bool> speaking{true};
  std::thread speaker([&] {
    while (speaking) speak();
  });
  std::vector<std::thread> togglers;
  for (int t = 0; t < 4; ++t) {
    togglers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) (void)toggle_dictation(app);
    });
  }
  for (auto& toggler : togglers) toggler.join();
  speaking = false;
  speaker.join();
  if (phase() != EnginePhase::Idle) ASSERT_TRUE(stop_dictation(app, *engine));
  ports->set_on_call(nullptr);

  ReportOrder order;
  EXPECT_EQ(order.first_fault(ports->log()), std::nullopt);
  EXPECT_EQ(order.state(), "idle");
  EXPECT_GE(count_of(kStateDone), 1u);
}

TEST_F(Dictation, APressWhileASettingsChangeIsBeingStoredDoesNotWaitForIt) {
  // A change holds the settings lock while it writes the file, which can take seconds on a busy disk. The
  // HUD reads the overlay setting at every show, as the real one does.
  ports->set_on_call([this](const std::string& line) {
    if (line.starts_with("status_hud_show")) (void)settings_state->snapshot();
  });
  struct Case {
    std::string press;
    std::string last_report;
    EnginePhase after;
  };
  const std::vector<Case> cases = {
      {"the start", "status_hud_show listening", EnginePhase::Recording},
      {"the stop", "status_hud_hide", EnginePhase::Idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    ports->clear();
    std::promise<void> holding;
    std::promise<void> release;
    std::thread change([&, stored = release.get_future()] {
      auto guard = settings_state->lock();
      holding.set_value();
      stored.wait();
    });
    holding.get_future().wait();
    request_toggle(app);
    const bool ended_meanwhile =
        kestro::testing::eventually([&] { return count_of(c.last_report) == 1 && phase() == c.after; });
    release.set_value();
    change.join();
    app.runtime().wait_until_idle();
    EXPECT_TRUE(ended_meanwhile) << "it waited for the change";
    EXPECT_EQ(phase(), c.after);
  }
  ports->set_on_call(nullptr);
}

TEST_F(Dictation, LanguageChangeRestartsARecordingSessionWithTheNewSettings) {
  app::request_language_change_restart(app);  // idle: nothing at all
  EXPECT_EQ(ports->log(), Lines{});
  store_phase(*engine->phase(), EnginePhase::Transcribing);
  app::request_language_change_restart(app);
  EXPECT_EQ(ports->log(), Lines{});
  store_phase(*engine->phase(), EnginePhase::Idle);

  ASSERT_TRUE(start_dictation(app));
  auto settings = DictationRig::default_settings();
  settings.dictation.language = "de";  // the transducer serves it too
  set_settings(settings);
  ports->clear();
  app::request_language_change_restart(app);
  wait_for(kRecording.back());
  EXPECT_EQ(ports->log(), joined({kTranscribing, kDone, {"on_engine_phase starting"}, kRecording}));
  EXPECT_EQ(phase(), EnginePhase::Recording);
}

TEST_F(Dictation, LanguageChangeAfterASessionOfFailedSegmentsDoesNotStartAgain) {
  ASSERT_TRUE(start_dictation(app));
  accessibility->trusted = false;
  speak();
  wait_for("status_hud_hide");
  accessibility->trusted = true;
  ports->clear();
  app::request_language_change_restart(app);
  wait_for("status_hud_hide");
  app.runtime().spawn_blocking([] {}).get();  // the restart task has long passed its start
  EXPECT_EQ(ports->log(), joined({kTranscribing, error_report("ax", kAxMessage)}));
  EXPECT_EQ(phase(), EnginePhase::Idle);
}

// Typing waits at a gate, so that a stop can land while a segment is being handled.
struct GatedSink final : platform::KeySink {
  std::shared_ptr<platform::KeySink> inner;
  std::shared_future<void> gate;
  std::unique_ptr<platform::KeyEventSource> create_source() override {
    gate.wait();
    return inner->create_source();
  }
  void pause(std::chrono::milliseconds duration) override { inner->pause(duration); }
};

TEST_F(Dictation, AStopDuringRecognitionNeverReportsRecordingAfterTranscribing) {
  std::promise<void> open;
  auto gated = std::make_shared<GatedSink>();
  gated->inner = keys;
  gated->gate = open.get_future().share();
  platform->key_sink = gated;

  ASSERT_TRUE(start_dictation(app));
  ports->clear();
  speak();
  wait_for(kStateProcessing);
  auto stopping = std::async(std::launch::async, [this] { return stop_dictation_with_outcome(app, *engine); });
  wait_for(kStateTranscribing);
  open.set_value();
  EXPECT_EQ(stopping.get(), false);
  EXPECT_EQ(ports->log(),
            joined({kProcessing, kTranscribing, {R"(event engine://transcript {"text":"hello world"})"}, kDone}));
}

TEST_F(Dictation, PressesDuringAStartOrAStopEndInTheStateThePressesAskFor) {
  // The first press's start waits at the opening of its capture, or its stop for the worker, which waits
  // to type the last segment; the other presses come meanwhile.
  struct Case {
    std::string name;
    bool from_recording;
    int presses_meanwhile;
    EnginePhase expected;
  };
  const std::vector<Case> cases = {
      {"a start, then a press", false, 1, EnginePhase::Idle},
      {"a start, then two presses", false, 2, EnginePhase::Recording},
      {"a start, then three presses", false, 3, EnginePhase::Idle},
      {"a stop, then a press", true, 1, EnginePhase::Recording},
      {"a stop, then two presses", true, 2, EnginePhase::Idle},
  };
  const DictationPlatform plain = *platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<bool> start_held{false};
    *platform = plain;
    if (c.from_recording) {
      auto gated = std::make_shared<GatedSink>();
      gated->inner = keys;
      gated->gate = gate;
      platform->key_sink = gated;
      ASSERT_TRUE(start_dictation(app));
      ports->clear();
      speak();
      wait_for(kStateProcessing);
    } else {
      platform->audio_host = [&start_held, gate, host = host] {
        start_held = true;
        gate.wait();
        return std::static_pointer_cast<platform::AudioHost>(host);
      };
    }
    ::testing::internal::CaptureStderr();
    request_toggle(app);
    ASSERT_TRUE(kestro::testing::eventually([&] {
      return c.from_recording ? phase() == EnginePhase::Transcribing : start_held.load();
    }));
    for (int press = 0; press < c.presses_meanwhile; ++press) request_toggle(app);
    open.set_value();
    app.runtime().wait_until_idle();
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(phase(), c.expected);
    EXPECT_EQ(diagnostics.find("engine: toggle failed"), std::string::npos) << diagnostics;
    if (phase() != EnginePhase::Idle) ASSERT_TRUE(stop_dictation(app, *engine));
  }
}

TEST_F(Dictation, AStopAtASegmentsPhaseNoticeComesAfterTheSegmentsWholeStep) {
  // The stop is issued from inside the worker's notice, between its move of the phase and the rest of its
  // reports: the worker's step must be reported whole before the stop's, and after "transcribing" nothing
  // may say "recording" or "processing" or show the HUD listening.
  const std::string kTranscript = R"(event engine://transcript {"text":"hello world"})";
  struct Case {
    std::string notice;
    bool hold_typing;  // until the stop has reported, so that the transcript comes after it
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"on_engine_phase processing", true, joined({kProcessing, kTranscribing, {kTranscript}, kDone})},
      {"on_engine_phase recording", false, joined({kProcessing, {kTranscript}, kRecording, kTranscribing, kDone})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    std::promise<void> open;
    auto gated = std::make_shared<GatedSink>();
    gated->inner = keys;
    gated->gate = open.get_future().share();
    if (!c.hold_typing) open.set_value();
    platform->key_sink = gated;
    ASSERT_TRUE(start_dictation(app));
    ports->clear();
    std::future<Result<bool>> stopping;
    std::atomic<bool> armed{true};
    ports->set_on_call([&](const std::string& line) {
      if (line != c.notice || !armed.exchange(false)) return;
      stopping = std::async(std::launch::async, [this] { return stop_dictation_with_outcome(app, *engine); });
      // Gives the stop the chance to overtake; it must not report anything before this step's reports end.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (count_of("on_engine_phase transcribing") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    speak();
    wait_for(kStateTranscribing);
    if (c.hold_typing) open.set_value();
    wait_for(kDone.back());
    ports->set_on_call(nullptr);
    EXPECT_EQ(stopping.get(), false);
    EXPECT_EQ(ports->log(), c.expected);
    EXPECT_EQ(phase(), EnginePhase::Idle);
  }
}

TEST_F(Dictation, AWorkerThatPanicsFailsTheStop) {
  struct ThrowingSink final : platform::KeySink {
    std::unique_ptr<platform::KeyEventSource> create_source() override { throw std::runtime_error("boom"); }
    void pause(std::chrono::milliseconds) override {}
  };
  platform->key_sink = std::make_shared<ThrowingSink>();
  ASSERT_TRUE(start_dictation(app));
  speak();
  wait_for(kStateProcessing);
  ports->clear();
  EXPECT_EQ(stop_dictation(app, *engine), Status(fail("streaming worker panicked")));
  EXPECT_EQ(ports->log(), joined({kTranscribing, error_report("decode", "streaming worker panicked")}));
  EXPECT_EQ(phase(), EnginePhase::Idle);
}

TEST_F(Dictation, AStaleSessionIsDiscardedBeforeTheNextStart) {
  ASSERT_TRUE(start_dictation(app));
  // A session left behind in the slot while the phase went idle.
  std::shared_future<void> stale_worker;
  {
    auto slot = engine->session_slot().lock();
    stale_worker = (**slot)->worker_ended();
  }
  store_phase(*engine->phase(), EnginePhase::Idle);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start_dictation(app));
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("engine: discarded stale streaming session before new start\n"),
      std::string::npos);
  stale_worker.wait();
  EXPECT_EQ(host->live_streams(), 1u) << "only the new session's stream plays";
  ASSERT_TRUE(stop_dictation(app, *engine));
}

using kestro::testing::thread_count;

TEST_F(Dictation, TwoHundredStartStopCyclesLeaveNoThreadNoStreamAndIdle) {
  // The first cycle brings the task pools and the recogniser up.
  ASSERT_TRUE(start_dictation(app));
  speak();
  ASSERT_TRUE(stop_dictation(app, *engine));
  const std::size_t threads = thread_count();
  for (int cycle = 0; cycle < 200; ++cycle) {
    ASSERT_TRUE(start_dictation(app)) << cycle;
    deliver(std::vector<float>(320, 0.0f));
    ASSERT_TRUE(stop_dictation(app, *engine)) << cycle;
  }
  EXPECT_TRUE(kestro::testing::thread_count_becomes(threads)) << thread_count() << " threads, not " << threads;
  EXPECT_EQ(host->live_streams(), 0u);
  EXPECT_EQ(phase(), EnginePhase::Idle);
  EXPECT_EQ(count_of(kStateDone), 201u);
}

}  // namespace
}  // namespace kestro::engine
