// The real application under the rigs with the shortcut pressed as a person presses it: held for a while,
// in the middle of an utterance, its modifiers let go after its key, soon after a change of the dictation
// language, and beside clicks on the menu-bar menu. While the shortcut's key is down its grab takes every
// key event; what was said still reaches the focused window exactly once, and the presses end in the
// state they ask for.

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "desktop/whole_road.hpp"
#include "support/count_of.hpp"
#include "support/tray_host.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// The X modifier bits of Shift and Control (the core protocol's ShiftMask and ControlMask).
constexpr unsigned int kShiftBit = 1u << 0;
constexpr unsigned int kControlBit = 1u << 2;

const std::string kNotTyped = "engine: text not typed: the shortcut's key was held down for more than 2 s";

// The X modifier state of a key event ("press h state=1" gives 1).
unsigned int state_of(const std::string& event) {
  return static_cast<unsigned int>(std::stoul(event.substr(event.find("state=") + 6)));
}

class HeldKeys : public WholeRoad {
 protected:
  void start_the_app(const PipeSource& microphone, nlohmann::json more = nlohmann::json::object()) {
    install_model_and_settings(microphone, std::move(more));
    // Every start and every stop writes a trace line.
    env["KESTRO_DEBUG_AFTER_DICTATION"] = "1";
    app.emplace(std::vector<std::string>{}, env);
    ASSERT_NO_FATAL_FAILURE(wait_for_the_owner(*app));
    hand = std::make_unique<XProbe>(env.at("DISPLAY"));
    ASSERT_TRUE(hand->connected());
    receiver = KeyReceiverWindow::open();
    ASSERT_NE(receiver, nullptr);
  }

  // A person's press of the shortcut that starts a dictation, and the wait until it records.
  void start_dictating(const std::vector<std::string>& keys = kRoadShortcutKeys) {
    const std::size_t before = starts(*app);
    hand->hold_keys(keys, 80ms);
    ASSERT_TRUE(eventually([&] { return starts(*app) > before; }, kRoadLimit)) << modifiers_down() << app->output();
  }

  // A modifier left down (by an earlier test, or by typing that pressed it again) makes the shortcut's
  // combination another one: its press never reaches the application.
  std::string modifiers_down() {
    std::string down;
    for (const char* key : {"Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "Alt_R", "Super_L", "Super_R"}) {
      if (hand->key_down(key)) down += std::string(key) + " ";
    }
    return down.empty() ? std::string() : "modifier keys down: " + down + "\n";
  }

  // Once every dictation has stopped, nothing starts again for a while.
  bool stays_stopped() {
    if (!eventually([&] { return starts(*app) == stops(*app) && !recording(); }, kRoadLimit)) return false;
    std::this_thread::sleep_for(500ms);
    return starts(*app) == stops(*app) && !recording();
  }

  std::optional<DesktopProcess> app;
  std::unique_ptr<XProbe> hand;
  std::unique_ptr<KeyReceiverWindow> receiver;
};

TEST_F(HeldKeys, AStopHeldInTheMiddleOfAnUtteranceTypesItOnceWhenTheKeyGoesUp) {
  PipeSource microphone("s16le", 16000, 1, "Held Mic");
  ASSERT_TRUE(microphone.loaded());
  ASSERT_NO_FATAL_FAILURE(start_the_app(microphone));
  Voice voice(microphone);
  ASSERT_TRUE(voice.open());

  struct Round {
    std::chrono::milliseconds hold;
    bool typed;
  };
  // A scripted press, a person's quick and slow ones, a key held past the bound (nothing is typed, and
  // the text does not turn up later), and a person's press again.
  const std::vector<Round> rounds{{2ms, true}, {80ms, true}, {150ms, true}, {300ms, true}, {4500ms, false},
                                  {150ms, true}};
  std::string expected;
  std::size_t typed_rounds = 0;
  for (std::size_t round = 1; round <= rounds.size(); ++round) {
    const Round& r = rounds[round - 1];
    SCOPED_TRACE("stop held " + std::to_string(r.hold.count()) + " ms");
    ASSERT_NO_FATAL_FAILURE(start_dictating());
    ASSERT_NO_FATAL_FAILURE(voice.silence(0.3));
    ASSERT_NO_FATAL_FAILURE(voice.tone(0.8));
    hand->hold_keys(kRoadShortcutKeys, r.hold);
    ASSERT_TRUE(eventually([&] { return stops(*app) == round; }, kRoadLimit)) << app->output();
    if (r.typed) {
      expected += "hello world";
      ++typed_rounds;
    }
    EXPECT_TRUE(eventually([&] { return receiver->text() == expected; }, 10s))
        << "received: " << receiver->text() << "\n" << app->output();
    const std::string output = app->output();
    EXPECT_EQ(count_of(output, "inserted_segments=1 "), typed_rounds) << output;
    EXPECT_EQ(count_of(output, "inserted_segments=0 "), round - typed_rounds) << output;
    EXPECT_EQ(count_of(output, kNotTyped), round - typed_rounds) << output;
  }
  EXPECT_EQ(receiver->text(), expected);
  EXPECT_EQ(app->output().find("engine: toggle failed"), std::string::npos) << app->output();
  app->terminate();
}

TEST_F(HeldKeys, ModifiersLetGoAfterTheShortcutsKeyLeaveNoModifierOnTheText) {
  PipeSource microphone("s16le", 16000, 1, "Chord Mic");
  ASSERT_TRUE(microphone.loaded());
  ASSERT_NO_FATAL_FAILURE(
      start_the_app(microphone, {{"dictation", {{"shortcut", {{"accelerator", "Control+Shift+K"}}}}}}));
  const std::vector<std::string> chord{"Control_L", "Shift_L", "k"};
  Voice voice(microphone);
  ASSERT_TRUE(voice.open());

  // A scripted stop first: the recogniser is loaded then, and the second stop's text is ready to be typed
  // while K is still down. Its K goes up after 150 ms, Control and Shift 200 ms after it.
  const std::string expected = "hello worldhello world";
  for (const auto& [hold, linger] : {std::pair{2ms, 0ms}, std::pair{150ms, 200ms}}) {
    const std::size_t round = stops(*app) + 1;
    ASSERT_NO_FATAL_FAILURE(start_dictating(chord));
    ASSERT_NO_FATAL_FAILURE(voice.silence(0.3));
    ASSERT_NO_FATAL_FAILURE(voice.tone(0.8));
    hand->hold_keys(chord, hold, linger);
    ASSERT_TRUE(eventually([&] { return stops(*app) == round; }, kRoadLimit)) << app->output();
  }
  EXPECT_TRUE(eventually([&] { return receiver->text() == expected; }, 10s)) << receiver->text();

  std::size_t text_keys = 0;
  for (const std::string& key : receiver->keys()) {
    if (key.rfind("press ", 0) != 0 || key.find("Control_") != std::string::npos ||
        key.find("Shift_") != std::string::npos) {
      continue;
    }
    ++text_keys;
    EXPECT_EQ(state_of(key) & (kControlBit | kShiftBit), 0u) << key;
  }
  EXPECT_EQ(text_keys, expected.size());
  // The person's hand is off the keyboard: no modifier was left down for them.
  EXPECT_TRUE(eventually([&] { return !hand->key_down("Control_L") && !hand->key_down("Shift_L"); }, 10s));
  app->terminate();
}

TEST_F(HeldKeys, AStopSoonAfterAChangeOfTheDictationLanguageEndsTheDictation) {
  PipeSource microphone("s16le", 16000, 1, "Language Mic");
  ASSERT_TRUE(microphone.loaded());
  ASSERT_NO_FATAL_FAILURE(start_the_app(microphone));

  // The change restarts the running dictation; the stop comes while it stops and starts again, or after.
  const std::vector<std::chrono::milliseconds> delays{0ms, 50ms, 100ms, 150ms, 0ms, 50ms, 100ms, 150ms};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE("stop " + std::to_string(delays[i].count()) + " ms after the change");
    ASSERT_NO_FATAL_FAILURE(start_dictating());
    const std::string language = i % 2 == 0 ? "de" : "en";
    ASSERT_TRUE(answer(R"({"command":"update_settings","args":{"patch":{"dictation":{"language":")" + language +
                       R"("}}}})"))
        << app->output();
    std::this_thread::sleep_for(delays[i]);
    hand->hold_keys(kRoadShortcutKeys, 80ms);
    EXPECT_TRUE(stays_stopped()) << app->output();
  }
  const std::string output = app->output();
  EXPECT_EQ(output.find("engine: toggle failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("engine: language-change"), std::string::npos) << output;
  app->terminate();
}

class HeldKeysWithTray : public HeldKeys {
 protected:
  void SetUp() override {
    HeldKeys::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(tray.bus_address().empty()) << "the private session bus did not start";
    env["DBUS_SESSION_BUS_ADDRESS"] = tray.bus_address();
  }

  // Polls the menu until an entry's label starts with `prefix`, at most `limit`.
  bool menu_shows(const std::string& prefix, std::chrono::milliseconds limit = kRoadLimit) {
    return eventually([&] { return tray.entry_starting(prefix).has_value(); }, limit);
  }

  TrayHost tray;
};

TEST_F(HeldKeysWithTray, WhileAStopIsHeldTheMenuSaysDecodingUntilTheTextIsTyped) {
  PipeSource microphone("s16le", 16000, 1, "Menu Mic");
  ASSERT_TRUE(microphone.loaded());
  ASSERT_NO_FATAL_FAILURE(start_the_app(microphone));
  ASSERT_TRUE(tray.wait_for_item()) << app->output();
  Voice voice(microphone);
  ASSERT_TRUE(voice.open());

  ASSERT_NO_FATAL_FAILURE(start_dictating());
  ASSERT_NO_FATAL_FAILURE(voice.silence(0.3));
  ASSERT_NO_FATAL_FAILURE(voice.tone(0.8));
  // A long press, well within the bound: the person lets go once the menu has been read.
  hand->keys_down(kRoadShortcutKeys);
  const bool decoding = menu_shows("Decoding...", 1500ms);
  const std::string typed_meanwhile = receiver->text();
  hand->keys_up(kRoadShortcutKeys);
  EXPECT_TRUE(decoding) << app->output();
  EXPECT_EQ(typed_meanwhile, "");
  EXPECT_TRUE(eventually([&] { return receiver->text() == "hello world"; }, 10s)) << receiver->text();
  EXPECT_TRUE(menu_shows("Idle")) << app->output();
  app->terminate();
}

TEST_F(HeldKeysWithTray, MenuClicksThatMeetAStartAreCountedNotRefused) {
  PipeSource microphone("s16le", 16000, 1, "Click Mic");
  ASSERT_TRUE(microphone.loaded());
  ASSERT_NO_FATAL_FAILURE(start_the_app(microphone));
  ASSERT_TRUE(tray.wait_for_item()) << app->output();
  ASSERT_TRUE(menu_shows("Start Dictation")) << app->output();
  const auto toggle = tray.entry_starting("Start Dictation");
  ASSERT_TRUE(toggle);

  // Two clicks: the second one's toggle comes while the first one's start is under way.
  ASSERT_TRUE(tray.click(toggle->id));
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(tray.click(toggle->id));
  EXPECT_TRUE(stays_stopped()) << app->output();
  EXPECT_EQ(starts(*app), 1u) << app->output();

  // A click, and the shortcut right after it: the click's toggle comes while the shortcut's start runs.
  ASSERT_TRUE(tray.click(toggle->id));
  std::this_thread::sleep_for(60ms);
  hand->hold_keys(kRoadShortcutKeys, 2ms);
  EXPECT_TRUE(stays_stopped()) << app->output();
  EXPECT_EQ(starts(*app), 2u) << app->output();

  const std::string output = app->output();
  EXPECT_EQ(output.find("app shell: Start Dictation failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("engine: toggle failed"), std::string::npos) << output;
  app->terminate();
}

}  // namespace
}  // namespace kestro::testing
