// The whole road in the real desktop process: the shortcut, pressed through XTest, starts a dictation;
// the private PulseAudio server plays silence, a tone and silence through a pipe source; the generated
// recogniser hears "hello world"; the text is typed into a receiver window. Meanwhile a headless host's
// settings change is forwarded to the running application and answered by it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/unique_fd.hpp"
#include "fixtures/signals.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/count_of.hpp"
#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"
#include "support/process_tree.hpp"
#include "support/pulse_pipe_source.hpp"
#include "support/temp_dir.hpp"
#include "support/web_process_killer.hpp"
#include "support/x11_key_receiver.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 60s;
// Not a combination any other test of the display grabs.
constexpr const char* kAccelerator = "Control+Alt+K";

std::string pcm16(const std::vector<float>& samples) {
  std::string bytes;
  for (float sample : samples) {
    const auto value = static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>((value >> 8) & 0xff));
  }
  return bytes;
}

class WholeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !pulse_rig_available()) {
      if (std::getenv("KESTRO_RIGS")) FAIL() << "the rigs are started without a display or an audio server";
      GTEST_SKIP() << "needs the display and the audio server of the rigs";
    }
    env = desktop_env(dir.path());
  }

  HostRun headless(const std::string& request) {
    auto host_env = env;
    host_env["KESTRO_APP_DATA_DIR"] = (dir / "host-data").string();
    return run_host(request, host_env);
  }

  std::optional<json> answer(const std::string& request) {
    auto run = headless(request);
    if (run.status != 0) return std::nullopt;
    auto value = json::parse(run.out, nullptr, false);
    if (value.is_discarded() || !value.value("ok", false)) return std::nullopt;
    return value["result"];
  }

  // The generated model in place, and settings that dictate from `microphone` with the test's shortcut.
  void install_model_and_settings(const PipeSource& microphone, json more = json::object()) {
    const auto data_dir = dir / "xdg-data" / "com.lanternforge.kestro";
    install_generated_speech_model(data_dir / "models", GeneratedFamily::Transducer, kGeneratedTransducerId);
    std::filesystem::create_directories(dir / "config");
    json settings{{"dictation",
                   {{"shortcut", {{"enabled", true}, {"accelerator", kAccelerator}}},
                    {"inputDeviceId", microphone.description()},
                    {"activeModelId", kGeneratedTransducerId}}}};
    settings.update(more);
    std::ofstream(dir / "config" / "settings.json") << settings.dump();
  }

  // Silence, the tone the generated recogniser hears as "hello world", and silence. A pipe source has no
  // clock: the samples are paced in tenths of a second.
  static void speak_hello_world(int fifo) {
    std::vector<float> audio = sine(16000, 0, 0);
    const auto tone_part = tone(1.5, 0.1);
    audio.insert(audio.end(), tone_part.begin(), tone_part.end());
    const auto tail = sine(32000, 0, 0);
    audio.insert(audio.end(), tail.begin(), tail.end());
    const std::string bytes = pcm16(audio);
    for (std::size_t at = 0; at < bytes.size(); at += 3200) {
      const std::size_t length = std::min<std::size_t>(3200, bytes.size() - at);
      ASSERT_EQ(::write(fifo, bytes.data() + at, length), static_cast<ssize_t>(length));
      std::this_thread::sleep_for(100ms);
    }
  }

  // The owner socket serves once the set-up step has registered everything, the shortcut included.
  void wait_for_the_owner(DesktopProcess& app) {
    const auto socket = dir / "config" / settings_sync::kOwnerSocketFileName;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, kLimit)) << app.error_text();
  }

  // What `microphone` hears while a dictation runs is typed into `receiver`, and the shortcut stops the
  // dictation.
  void hello_world_is_typed_and_the_shortcut_stops(DesktopProcess& app, const PipeSource& microphone,
                                                   KeyReceiverWindow& receiver) {
    const app::UniqueFd fifo(::open(microphone.fifo().c_str(), O_WRONLY));
    ASSERT_TRUE(fifo);
    ASSERT_NO_FATAL_FAILURE(speak_hello_world(fifo.get()));
    EXPECT_TRUE(receiver.wait_for_text(11, kLimit)) << receiver.text() << "\n" << app.error_text();
    EXPECT_NE(receiver.text().find("hello world"), std::string::npos) << receiver.text();
    ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
    EXPECT_TRUE(eventually([&] { return !recording(); }, kLimit)) << app.error_text();
  }

  bool recording() {
    auto status = answer(R"({"command":"engine_status"})");
    return status && status->value("recording", false);
  }

  TempDir dir;
  std::map<std::string, std::string> env;
};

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

// The web process that draws the pages killed again and again, the first reload's while it starts: the
// dictation under way goes on and types what it hears, and the shortcut still stops it.
TEST_F(WholeRoad, ADictationGoesOnWhileTheWebProcessIsKilledAsItStarts) {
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

  const std::string failed_start = "desktop shell: a new web process ended before it had started";
  {
    WebProcessKiller killer(app.pid(), WebProcessKiller::Kill::AsSoonAsSeen);
    ASSERT_TRUE(eventually([&] { return !app.running() || app.error_text().find(failed_start) != std::string::npos; }, kLimit))
        << app.error_text();
  }
  ASSERT_TRUE(app.running()) << app.error_text();

  ASSERT_NO_FATAL_FAILURE(hello_world_is_typed_and_the_shortcut_stops(app, microphone, *receiver));
  EXPECT_TRUE(app.running()) << app.error_text();
  app.terminate();
}

}  // namespace
}  // namespace kestro::testing
