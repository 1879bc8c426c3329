// What the user's hands do to a dictation: text that cannot reach the focused window, a stop whose last
// segment waits for the shortcut's key to go up, and presses that meet a restart or a start. What the
// shell, the pages and the HUD hear, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_session/dictation_rig.hpp"
#include "engine_session/reports.hpp"
#include "fixtures/signals.hpp"
#include "support/eventually.hpp"

namespace kestro::engine {
namespace {

using testing::DictationRig;
using HeldKeys = DictationRig;

const std::string kTranscript = R"(event engine://transcript {"text":"hello world"})";
const std::string kKeyHeld = "the shortcut's key was held down for more than 2 s";

// Speech that has not ended when the stop comes: the stop's flush types it.
void speak_until_the_stop(DictationRig& rig) {
  rig.deliver(std::vector<float>(3200, 0.0f));
  rig.deliver(testing::tone(0.8, 0.1));
}

// Text that did not reach the focused window is an error of its segment: no transcript, not counted as
// typed (so a session of nothing else ends with the error), and a line on standard error.
TEST_F(HeldKeys, TextThatCannotReachTheFocusedWindowIsTheSegmentsErrorNotATranscript) {
  struct Case {
    std::string name;
    std::function<void(DictationRig&)> arrange;
    std::string line;  // on standard error
    Lines reported;
  };
  const std::vector<Case> cases{
      {"the shortcut's key held past the bound",
       [](DictationRig& rig) { rig.keys->delivering = [](const platform::KeyEvent&) { return Status(fail(kKeyHeld)); }; },
       "engine: text not typed: " + kKeyHeld + "\n", error_report("decode", "text not typed: " + kKeyHeld)},
      {"the display refuses the events", [](DictationRig& rig) { rig.keys->fail_event_at = 0; },
       "engine: text not typed: a key event could not be posted\n",
       error_report("decode", "text not typed: a key event could not be posted")},
      {"the display gone, and trust with it",
       [](DictationRig& rig) {
         rig.keys->source_available = false;
         // Trust is answered yes before the typing and no after it, as when the display goes meanwhile.
         rig.keys->asking_for_source = [&rig] { rig.accessibility->trusted = false; };
       },
       "engine: text not typed: no keyboard event source could be made\n", error_report("ax", kAxMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *keys = platform::RecordingKeySink();
    accessibility->trusted = true;
    c.arrange(*this);
    ASSERT_TRUE(start_dictation(app));
    ports->clear();
    ::testing::internal::CaptureStderr();
    speak();
    wait_for("status_hud_hide");
    auto outcome = stop_dictation_with_outcome(app, *engine);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome) << "nothing was typed: the stop ends with the error";
    EXPECT_EQ(ports->log(), joined({kProcessing, kRecording, c.reported, kTranscribing, c.reported}));
    EXPECT_EQ(phase(), EnginePhase::Idle);
  }
}

// The stop's last segment waits to be typed until the user's keys are up: meanwhile the shell, the pages
// and the HUD hear "transcribing" and nothing else; "done" comes after the text.
TEST_F(HeldKeys, WhileTheLastSegmentWaitsForTheKeyTheStopShowsTranscribing) {
  std::promise<void> key_up;
  std::shared_future<void> released = key_up.get_future().share();
  std::atomic<bool> waiting{false};
  keys->delivering = [&](const platform::KeyEvent&) {
    waiting = true;
    released.wait();
    return Status();
  };
  ASSERT_TRUE(start_dictation(app));
  speak_until_the_stop(*this);
  ports->clear();
  request_toggle(app);
  ASSERT_TRUE(kestro::testing::eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for anything reported too early
  EXPECT_EQ(ports->log(), kTranscribing);
  EXPECT_EQ(phase(), EnginePhase::Transcribing);
  EXPECT_EQ(typed(), "");
  key_up.set_value();
  wait_for(kStateDone);
  EXPECT_EQ(ports->log(), joined({kTranscribing, {kTranscript}, kDone}));
  EXPECT_EQ(typed(), "hello world");
}

// A press, a menu click with its own caller, or both, while a language-change restart or a start is under
// way: they wait for it, and end in the state they ask for.
TEST_F(HeldKeys, PressesThatMeetARestartOrAStartAreCountedNotRefused) {
  struct Case {
    std::string name;
    bool restart;  // else the first press's start
    int presses;
    int clicks;  // presses with a caller of their own, as the menu's toggle makes them
    EnginePhase expected;
  };
  const std::vector<Case> cases{
      {"a press during a restart", true, 1, 0, EnginePhase::Idle},
      {"two presses during a restart", true, 2, 0, EnginePhase::Recording},
      {"a click during a restart", true, 0, 1, EnginePhase::Idle},
      {"a click during a start", false, 0, 1, EnginePhase::Idle},
      {"a press and a click during a start", false, 1, 1, EnginePhase::Recording},
  };
  const DictationPlatform plain = *platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *platform = plain;
    if (c.restart) ASSERT_TRUE(start_dictation(app));
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<bool> start_held{false};
    platform->audio_host = [&start_held, gate, host = host] {
      start_held = true;
      gate.wait();
      return std::static_pointer_cast<platform::AudioHost>(host);
    };
    ::testing::internal::CaptureStderr();
    if (c.restart) {
      app::request_language_change_restart(app);
    } else {
      request_toggle(app);
    }
    ASSERT_TRUE(kestro::testing::eventually([&] { return start_held.load(); }));
    for (int press = 0; press < c.presses; ++press) request_toggle(app);
    std::vector<std::optional<Status>> answered(static_cast<std::size_t>(c.clicks));
    for (auto& answer : answered) {
      request_toggle(app, [&answer](const Status& toggled) { answer = toggled; });
    }
    open.set_value();
    ASSERT_TRUE(kestro::testing::eventually([&] {
      app.runtime().wait_until_idle();
      return std::all_of(answered.begin(), answered.end(), [](const auto& answer) { return answer.has_value(); });
    }));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(phase(), c.expected);
    for (const auto& answer : answered) EXPECT_TRUE(*answer) << answer->error();
    EXPECT_EQ(diagnostics.find("failed"), std::string::npos) << diagnostics;
    if (phase() != EnginePhase::Idle) ASSERT_TRUE(stop_dictation(app, *engine));
  }
}

}  // namespace
}  // namespace kestro::engine
