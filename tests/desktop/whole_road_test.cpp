// The whole road in the real desktop process: the shortcut, pressed through XTest, starts a dictation;
// the private PulseAudio server plays silence, a tone and silence through a pipe source; the generated
// recogniser hears "hello world"; the text is typed into a receiver window. Meanwhile a headless host's
// settings change is forwarded to the running application and answered by it.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/whole_road.hpp"
#include "support/count_of.hpp"
#include "support/installed_model.hpp"
#include "support/process_tree.hpp"
#include "support/web_process_killer.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = kRoadLimit;

TEST_F(WholeRoad, TheShortcutDictatesIntoTheFocusedWindowWhileTheHeadlessHostIsForwarded) {
  PipeSource microphone("s16le", 16000, 1, "Road Mic");
  ASSERT_TRUE(microphone.loaded());
  install_model_and_settings(microphone, {{"general", {{"showStatusOverlay", true}}}});

  DesktopProcess app({}, env);
  ASSERT_NO_FATAL_FAILURE(wait_for_the_owner(app));
  auto status = answer(R"({"command":"engine_status"})");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["modelId"], kGeneratedTransducerId);
  EXPECT_EQ((*status)["modelReady"], true);

  auto receiver = KeyReceiverWindow::open();
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
  ASSERT_TRUE(eventually([&] { return recording(); }, kLimit)) << app.error_text();

  // The application owns the settings while it runs: the host's change can only be answered by it.
  auto changed = answer(R"({"command":"update_settings","args":{"patch":{"general":{"showStatusOverlay":false}}}})");
  ASSERT_TRUE(changed) << app.error_text();
  EXPECT_EQ((*changed)["general"]["showStatusOverlay"], false);

  ASSERT_NO_FATAL_FAILURE(hello_world_is_typed_and_the_shortcut_stops(app, microphone, *receiver));
  app.terminate();
  std::ifstream stored(dir / "config" / "settings.json");
  EXPECT_EQ(json::parse(stored)["general"]["showStatusOverlay"], false);
}

TEST_F(WholeRoad, PressesOfTheShortcutInQuickSuccessionEndInTheStateTheyAskFor) {
  PipeSource microphone("s16le", 16000, 1, "Press Mic");
  ASSERT_TRUE(microphone.loaded());
  install_model_and_settings(microphone);
  // Every start and every stop writes a trace line.
  env["KESTRO_DEBUG_AFTER_DICTATION"] = "1";
  DesktopProcess app({}, env);
  ASSERT_NO_FATAL_FAILURE(wait_for_the_owner(app));
  auto ended = [&](bool running) {
    const std::string output = app.output();
    const std::size_t starts = count_of(output, "event=start_recovery session_id=");
    const std::size_t stops = count_of(output, "event=capture_stop ");
    return starts == stops + (running ? 1 : 0) && recording() == running;
  };

  // Two presses at xdotool's pace (12 ms apart): the second asks for the stop of what the first started.
  // A third then starts; had the second press been dropped, the third would stop instead.
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k", "ctrl+alt+k"}));
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
  EXPECT_TRUE(eventually([&] { return ended(true); }, kLimit)) << app.output();
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
  EXPECT_TRUE(eventually([&] { return ended(false); }, kLimit)) << app.output();
  EXPECT_EQ(app.output().find("engine: toggle failed"), std::string::npos) << app.output();
  app.terminate();
}

// The web process that draws the pages killed again and again during a dictation, until a new one dies
// while it starts, which WebKit ends the application for: the application starts again in place and says
// that the dictation under way is lost; the shortcut then starts a new one, which types what it hears.
TEST_F(WholeRoad, ADictationCutShortByARestartInPlaceIsSaidSoAndTheNextOneTypes) {
  PipeSource microphone("s16le", 16000, 1, "Storm Mic");
  ASSERT_TRUE(microphone.loaded());
  install_model_and_settings(microphone, {{"general", {{"showStatusOverlay", true}}}});
  DesktopProcess app({}, env);
  ASSERT_NO_FATAL_FAILURE(wait_for_the_owner(app));
  ASSERT_TRUE(eventually([&] { return !web_processes_under(app.pid()).empty(); }, kLimit)) << app.error_text();

  auto receiver = KeyReceiverWindow::open();
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
  ASSERT_TRUE(eventually([&] { return recording(); }, kLimit)) << app.error_text();

  const std::string restarted = "desktop shell: started again after a web process ended before it had started";
  {
    WebProcessKiller killer(app.pid(), WebProcessKiller::Kill::AsSoonAsSeen);
    ASSERT_TRUE(eventually([&] { return !app.running() || app.error_text().find(restarted) != std::string::npos; }, kLimit))
        << app.error_text();
  }
  ASSERT_TRUE(app.running()) << app.error_text();
  EXPECT_NE(app.error_text().find("engine: the restart ends the dictation under way; what was said and not yet typed is lost"),
            std::string::npos)
      << app.error_text();

  // The new start answers once its set-up has run, the shortcut included: idle, and the shortcut starts.
  ASSERT_TRUE(eventually([&] { return answer(R"({"command":"engine_status"})").has_value(); }, kLimit)) << app.error_text();
  EXPECT_FALSE(recording());
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
  ASSERT_TRUE(eventually([&] { return recording(); }, kLimit)) << app.error_text();
  ASSERT_NO_FATAL_FAILURE(hello_world_is_typed_and_the_shortcut_stops(app, microphone, *receiver));
  EXPECT_TRUE(app.running()) << app.error_text();
  app.terminate();
}

}  // namespace
}  // namespace kestro::testing
