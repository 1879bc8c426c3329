#pragma once
// What the whole-road tests share: the real desktop process under the rigs' display and audio server, the
// generated recogniser installed (it hears the test tone as "hello world"), settings that dictate from a
// pipe source of the test's own with the test's shortcut, the headless host that asks the running
// application, a voice that speaks into the pipe source at the pace of speech, and the person's hand that
// presses the shortcut.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/desktop_process.hpp"
#include "support/host_process.hpp"
#include "support/pulse_pipe_source.hpp"
#include "support/temp_dir.hpp"
#include "support/voice.hpp"
#include "support/x11_key_receiver.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {

inline constexpr auto kRoadLimit = std::chrono::seconds(60);
// Not a combination any other test of the display grabs.
inline constexpr const char* kRoadAccelerator = "Control+Alt+K";
inline const std::vector<std::string> kRoadShortcutKeys{"Control_L", "Alt_L", "k"};

class WholeRoad : public ::testing::Test {
 protected:
  void SetUp() override;

  HostRun headless(const std::string& request);
  // The result of a headless request the running application answered; nothing when it failed.
  std::optional<nlohmann::json> answer(const std::string& request);
  bool recording();

  // The generated model in place, and settings that dictate from `microphone` with the test's shortcut;
  // `more` is merged into them as a merge patch.
  void install_model_and_settings(const PipeSource& microphone, nlohmann::json more = nlohmann::json::object());
  // The owner socket serves once the set-up step has registered everything, the shortcut included.
  void wait_for_the_owner(DesktopProcess& app);

  // Silence, the tone and silence, at the pace of speech.
  static void speak_hello_world(Voice& voice);
  // What `microphone` hears while a dictation runs is typed into `receiver`, and the shortcut stops the
  // dictation.
  void hello_world_is_typed_and_the_shortcut_stops(DesktopProcess& app, const PipeSource& microphone,
                                                   KeyReceiverWindow& receiver);

  // With KESTRO_DEBUG_AFTER_DICTATION set: the dictations that reached recording, and those stopped.
  static std::size_t starts(const DesktopProcess& app);
  static std::size_t stops(const DesktopProcess& app);

  TempDir dir;
  std::map<std::string, std::string> env;
};

}  // namespace kestro::testing
