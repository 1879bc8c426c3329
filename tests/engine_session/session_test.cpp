// One session without the session control: its ids, its drop without a stop, and one segment's handling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/asr.hpp"
#include "engine_session/dictation_rig.hpp"
#include "fixtures/signals.hpp"

namespace kestro::engine {
namespace {

using Lines = std::vector<std::string>;
using Session = testing::DictationRig;

// Resolves the test model's selection (its id, "en", true) under the given root, reporting the
// error text as a test failure when it cannot be resolved.
ResolvedDictationModel installed_model(const std::filesystem::path& root) {
  auto model = dictation_model_from_selection_in(root, {testing::kModelId, "en", true});
  EXPECT_TRUE(model) << model.error();
  return *model;
}

// The first start asks for a device the platform does not have and fails with a capture error, yet
// the next session that starts gets id 2: the failed attempt used up id 1.
TEST_F(Session, IdsCountFromOneAndAFailedCaptureUsesItsId) {
  // Only the device differs between the two calls; nullopt names no device at all.
  auto start = [&](std::optional<std::string> device) {
    return StreamingSession::start(app, engine->recognizer_cache(), installed_model(models.path()), engine->phase(),
                                   engine->phase_steps(), {}, std::move(device), platform);
  };
  auto failed = start("Vanished Mic");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EngineError::capture("selected input device is unavailable: Vanished Mic"));
  auto second = start(std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->session_id(), 2u);
  // Stopping right away, with no audio delivered, gives a summary under the same id and with zero
  // inserted segments.
  auto summary = StreamingSession::stop(std::move(*second));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->session_id, 2u);
  EXPECT_EQ(summary->inserted_segments, 0u);
}

TEST_F(Session, DroppingWithoutAStopEndsTheCaptureAndLetsTheWorkerFinish) {
  // The worker's future is kept outside the block so that it can be waited on after the session is
  // gone.
  std::shared_future<void> worker;
  {
    auto session = StreamingSession::start(app, engine->recognizer_cache(), installed_model(models.path()),
                                           engine->phase(), engine->phase_steps(), {}, std::nullopt, platform);
    ASSERT_TRUE(session);
    EXPECT_EQ(host->live_streams(), 1u);
    worker = session->worker_ended();
  }
  // The count drops to zero as soon as the session leaves its scope, before anything waits on the
  // worker.
  EXPECT_EQ(host->live_streams(), 0u) << "the capture was joined at the drop";
  worker.wait();
}

TEST_F(Session, StopWritesTheCaptureStopTraceLine) {
  // Set while no thread of the session runs: the environment is not safe to change under readers.
  setenv("KESTRO_DEBUG_AFTER_DICTATION", "", 1);
  auto session = StreamingSession::start(app, engine->recognizer_cache(), installed_model(models.path()),
                                         engine->phase(), engine->phase_steps(), {}, std::nullopt, platform);
  ASSERT_TRUE(session);
  ::testing::internal::CaptureStderr();
  auto summary = StreamingSession::stop(std::move(*session));
  const std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("KESTRO_DEBUG_AFTER_DICTATION");
  ASSERT_TRUE(summary);
  // The line carries the first session's id, 1, and reports no dropped chunks and no
  // disconnection, because no audio was delivered.
  EXPECT_NE(trace.find("[after-dictation] event=capture_stop session_id=1 dropped_chunks=0 disconnected=false\n"),
            std::string::npos)
      << trace;
}

// A segment handled directly, with the phase at Recording as during a session.
struct Segment : testing::DictationRig {
  // Members are initialised after the base rig, so models, engine, app and platform already exist
  // when this context is built.
  StreamingContext context{&app,
                           installed_model(models.path()),
                           engine->recognizer_cache(),
                           engine->phase(),
                           engine->phase_steps(),
                           std::make_shared<CaptureIntegrity>(),
                           {},
                           7,
                           platform};

  // Recording is set so that decode_insert_segment sees the phase of a running session; the
  // destructor puts the phase back to Idle.
  Segment() { store_phase(*engine->phase(), EnginePhase::Recording); }
  ~Segment() override { store_phase(*engine->phase(), EnginePhase::Idle); }

  // Each call wraps the samples as one RawSegment with 16000 and true fixed; separator adds the
  // leading space seen in the typed text below.
  EngineResult<SegmentOutcome> handle(std::vector<float> samples, bool separator = false) {
    return decode_insert_segment(context, RawSegment{std::move(samples), 0, 16000, true}, separator);
  }
};

// A decoded segment moves the phase to processing and back to recording, and each move is heard as
// the phase callback, the state event and the HUD line.
const Lines kExcursion = {
    "on_engine_phase processing", R"(event engine://state {"phase":"processing"})", "status_hud_show transcribing",
    "on_engine_phase recording",  R"(event engine://state {"phase":"recording"})",  "status_hud_show listening"};

TEST_F(Segment, OutcomesOfOneSegment) {
  // 1599 samples is one short of 1600 (0.1 s at 16000 per second), so the segment is dropped
  // before any phase change.
  EXPECT_EQ(handle(std::vector<float>(1599, 0.1f)), SegmentOutcome::NothingTyped);
  EXPECT_EQ(ports->log(), Lines{}) << "too short: no event at all";

  std::vector<float> broken = testing::tone(0.5, 0.1);
  // A single NaN makes the whole segment a capture error, and it is still reported before any
  // phase moves.
  broken[100] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(handle(broken), EngineResult<SegmentOutcome>(
                                std::unexpected(EngineError::capture("captured audio contained non-finite samples"))));
  EXPECT_EQ(ports->log(), Lines{});

  // One second of silence is long enough to be decoded, so the phases move, but it is recognised
  // as no text.
  EXPECT_EQ(handle(std::vector<float>(16000, 0.0f)), SegmentOutcome::NothingTyped);
  EXPECT_EQ(ports->log(), kExcursion) << "recognised as nothing: the phases only";

  ports->clear();
  EXPECT_EQ(handle(testing::tone(1.5, 0.1), true), SegmentOutcome::Typed);
  Lines typed = kExcursion;
  // The transcript event lands at index 3, between the processing triplet and the recording
  // triplet.
  typed.insert(typed.begin() + 3, R"(event engine://transcript {"text":" hello world"})");
  EXPECT_EQ(ports->log(), typed);
  EXPECT_EQ(this->typed(), " hello world");
  EXPECT_EQ(phase(), EnginePhase::Recording);
}

// A damaged install record's rate would otherwise size the resampling buffer (and move the phase) before
// the recogniser refuses the model.
TEST_F(Segment, AModelRateTheRecogniserRefusesFailsBeforeAnyResampling) {
  // A negative rate, zero, and the largest int32 each give the model-contract error that names the
  // rate, and each leaves the log empty.
  for (const std::int32_t rate : {-16000, 0, 2147483647}) {
    ports->clear();
    context.model.model.features.sample_rate = rate;
    EXPECT_EQ(handle(std::vector<float>(100, 0.1f)),
              EngineResult<SegmentOutcome>(std::unexpected(
                  EngineError::model_contract("sample_rate " + std::to_string(rate) + " != 16000"))));
    EXPECT_EQ(ports->log(), Lines{}) << rate;
  }
}

TEST_F(Segment, ASegmentAfterTheStopWonThePhaseReportsNoPhase) {
  // With the phase already past Recording, as after a stop, the segment is still typed, but it
  // reports only its transcript and leaves the phase as it is.
  store_phase(*engine->phase(), EnginePhase::Transcribing);
  EXPECT_EQ(handle(testing::tone(1.5, 0.1)), SegmentOutcome::Typed);
  EXPECT_EQ(ports->log(), Lines{R"(event engine://transcript {"text":"hello world"})"});
  EXPECT_EQ(phase(), EnginePhase::Transcribing);
}

}  // namespace
}  // namespace kestro::engine
