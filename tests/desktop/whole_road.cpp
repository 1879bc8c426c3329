/*
 * Provides the shared steps of the whole-road tests. SetUp either skips the test or makes it fail
 * when the rigs are missing, then builds the environment that both the desktop process and the
 * headless host start from. A test installs the model and settings before it starts the
 * application, and waits for the owner socket before asking the application anything. Queries go
 * through a headless host that has a data directory of its own. The start and stop counts come
 * from trace lines in the application's output.
 */
#include "desktop/whole_road.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixtures/signals.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/count_of.hpp"
#include "support/installed_model.hpp"

namespace kestro::testing {

using nlohmann::json;
using namespace std::chrono_literals;

void WholeRoad::SetUp() {
  if (std::getenv("DISPLAY") == nullptr || !pulse_rig_available()) {
    // With KESTRO_RIGS set, a missing display or audio server fails the test instead of skipping
    // it.
    if (std::getenv("KESTRO_RIGS")) FAIL() << "the rigs are started without a display or an audio server";
    GTEST_SKIP() << "needs the display and the audio server of the rigs";
  }
  env = desktop_env(dir.path());
}

HostRun WholeRoad::headless(const std::string& request) {
  // The host's data directory goes into a copy, so `env` stays as the desktop process will see it.
  auto host_env = env;
  host_env["KESTRO_APP_DATA_DIR"] = (dir / "host-data").string();
  return run_host(request, host_env);
}

std::optional<json> WholeRoad::answer(const std::string& request) {
  auto run = headless(request);
  // A nonzero exit, output that is not JSON (parsing without exceptions gives a discarded value),
  // or an "ok" that is absent or false all give nothing.
  if (run.status != 0) return std::nullopt;
  auto value = json::parse(run.out, nullptr, false);
  if (value.is_discarded() || !value.value("ok", false)) return std::nullopt;
  return value["result"];
}

bool WholeRoad::recording() {
  auto status = answer(R"({"command":"engine_status"})");
  // A query that fails counts as not recording.
  return status && status->value("recording", false);
}

void WholeRoad::install_model_and_settings(const PipeSource& microphone, json more) {
  const auto data_dir = dir / "xdg-data" / "com.lanternforge.kestro";
  install_generated_speech_model(data_dir / "models", GeneratedFamily::Transducer, kGeneratedTransducerId);
  std::filesystem::create_directories(dir / "config");
  json settings{{"dictation",
                 {{"shortcut", {{"enabled", true}, {"accelerator", kRoadAccelerator}}},
                  {"inputDeviceId", microphone.description()},
                  {"activeModelId", kGeneratedTransducerId}}}};
  // As a merge patch, `{"general":{...}}` adds a section beside "dictation", and a null value in
  // `more` removes its key.
  settings.merge_patch(more);
  std::ofstream(dir / "config" / "settings.json") << settings.dump();
}

void WholeRoad::wait_for_the_owner(DesktopProcess& app) {
  const auto socket = dir / "config" / settings_sync::kOwnerSocketFileName;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, kRoadLimit)) << app.error_text();
}

void WholeRoad::speak_hello_world(Voice& voice) {
  ASSERT_TRUE(voice.open());
  ASSERT_NO_FATAL_FAILURE(voice.silence(1.0));
  ASSERT_NO_FATAL_FAILURE(voice.tone(1.5));
  ASSERT_NO_FATAL_FAILURE(voice.silence(2.0));
}

void WholeRoad::hello_world_is_typed_and_the_shortcut_stops(DesktopProcess& app, const PipeSource& microphone,
                                                            KeyReceiverWindow& receiver) {
  Voice voice(microphone);
  ASSERT_NO_FATAL_FAILURE(speak_hello_world(voice));
  // 11 is the length of "hello world"; the substring check follows once that many characters have
  // arrived.
  EXPECT_TRUE(receiver.wait_for_text(11, kRoadLimit)) << receiver.text() << "\n" << app.error_text();
  EXPECT_NE(receiver.text().find("hello world"), std::string::npos) << receiver.text();
  // These keys are the ones kRoadAccelerator registers.
  ASSERT_TRUE(run_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+k"}));
  EXPECT_TRUE(eventually([&] { return !recording(); }, kRoadLimit)) << app.error_text();
}

std::size_t WholeRoad::starts(const DesktopProcess& app) {
  return count_of(app.output(), "event=start_recovery session_id=");
}

std::size_t WholeRoad::stops(const DesktopProcess& app) { return count_of(app.output(), "event=capture_stop "); }

}  // namespace kestro::testing
