// The real application types what it hears into a GTK 3 entry on a private desktop while the user's
// hands are on the keyboard, as a person's are: they reach for the stop as the text arrives (the
// modifiers first, the key 10 to 40 ms later), press a modifier of their own in the middle of a long text,
// or stop the dictation there. Their keys come through XTest on the same display, or from a keyboard
// device of its own (the display nested in Xephyr, its window focused on the outer display). Each time the
// text arrives exactly once, nothing of the user's keys is in it and none of its keys carries their
// modifiers, the stop is taken and the engine ends idle, and no key is left down.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_sync/owner_lock.hpp"
#include "support/count_of.hpp"
#include "support/desktop_session.hpp"
#include "support/eventually.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"
#include "support/pulse_pipe_source.hpp"
#include "support/text_app.hpp"
#include "support/voice.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 120s;

enum class Hands { XTest, KeyboardDevice };

struct Shortcut {
  std::string accelerator;
  std::vector<std::string> modifiers;
  std::string key;
};

struct Param {
  Hands hands;
  Shortcut shortcut;
};

void PrintTo(const Param& param, std::ostream* out) {
  *out << (param.hands == Hands::XTest ? "XTest " : "keyboard device ") << param.shortcut.accelerator;
}

// A long text: ASCII and characters the keymap lacks, so that typing it lasts a while.
const std::string kLongFirst =
    "Dictatedtextarrivesinthefocusedwindow\xC3\xA9\xC3\xA8\xC3\xBC\xC3\x9F" "andkeepsarrivingforawhile\xCE\xB1\xCE\xB2"
    "whiletheuserrestsahandonthekeyboard\xC5\x82\xC5\x9B\xC4\x87" "andreachesforakey\xD0\xB4\xD0\xB0"
    "thequickbrownfoxjumpsoverthelazydog\xC3\xB1\xC3\xB8";
const std::string kLongSecond =
    "Everycharacteroncethenextoneafterit\xC3\xA5\xC3\xA6\xCE\xB3" "nothingmissingnothingdoubled\xD0\xBC\xD0\xB8\xD1\x80"
    "nomodifierontheletters\xC4\x9F\xC5\x9F" "andthestopneverlost\xC3\xBE\xC3\xB0" "attheendofthetext";
constexpr const char* kCyrillicFirst = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
constexpr const char* kCyrillicSecond = "\xD0\xBC\xD0\xB8\xD1\x80";                          // мир

// X modifier bits that would turn a typed letter into a shortcut (Control, Mod1, Mod4), and Shift.
constexpr unsigned int kShortcutBits = (1u << 2) | (1u << 3) | (1u << 6);

bool is_modifier_name(const std::string& name) {
  for (const char* prefix : {"Control_", "Shift_", "Alt_", "Super_", "Meta_", "ISO_"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class UsersHands : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!pulse_rig_available()) GTEST_SKIP() << "needs the audio server of the rigs";
    ASSERT_TRUE(session_.failure().empty()) << session_.failure();
  }

  const Shortcut& shortcut() const { return GetParam().shortcut; }
  std::vector<std::string> chord() const {
    std::vector<std::string> keys = shortcut().modifiers;
    keys.push_back(shortcut().key);
    return keys;
  }

  // The application hears the tone as `first second`, dictates from the test's microphone, and types
  // into the entry, which has the focus.
  void start(const std::string& first, const std::string& second) {
    install_generated_transducer_saying(session_.data_dir() / "models", kGeneratedTransducerId, first, second);
    session_.write_settings(json{{"dictation",
                                  {{"shortcut", {{"enabled", true}, {"accelerator", shortcut().accelerator}}},
                                   {"inputDeviceId", microphone_.description()},
                                   {"activeModelId", kGeneratedTransducerId}}}}
                                .dump());
    app_ = &session_.start_kestro();
    const auto socket = session_.config_dir() / settings_sync::kOwnerSocketFileName;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, kLimit)) << app_->error_output();
    entry_ = std::make_unique<TextApp>(TextAppKind::Gtk3Entry, session_);
    ASSERT_TRUE(entry_->failure().empty()) << entry_->failure();
    hand_ = std::make_unique<XProbe>(session_.hands_display());
    screen_ = std::make_unique<XProbe>(session_.display());
    ASSERT_TRUE(hand_->connected() && screen_->connected());
    ASSERT_TRUE(voice_.open());
  }

  bool recording() {
    const HostRun status = run_host(R"({"command":"engine_status"})", session_.env());
    const json answer = json::parse(status.out, nullptr, false);
    return status.status == 0 && answer.is_object() && answer.value("result", json::object()).value("recording", false);
  }

  std::size_t stops() const { return count_of(app_->error_output(), "event=capture_stop "); }

  // A person's press of the shortcut that starts a dictation, and the wait until it records.
  void start_dictating() {
    hand_->hold_keys(chord(), 80ms);
    ASSERT_TRUE(eventually([&] { return recording(); }, kLimit)) << app_->error_output();
  }

  // A person's stop: the modifiers go down, the key `lead` later; it is held 80 ms, and the modifiers go
  // up 30 ms after it.
  void reach_for_the_stop(std::chrono::milliseconds lead) {
    hand_->keys_down(shortcut().modifiers);
    std::this_thread::sleep_for(lead);
    hand_->keys_down({shortcut().key});
    std::this_thread::sleep_for(80ms);
    hand_->keys_up(chord(), 30ms);
  }

  // Speech in a thread of its own, at the pace of speech: the tone (`spoken_at` says when it has been
  // spoken), then silence until `done`. Once the dictation has stopped nobody reads the microphone, and
  // its pipe takes only a few seconds more.
  std::thread speak(std::atomic<Clock::rep>& spoken_at, const std::atomic<bool>& done) {
    return std::thread([this, &spoken_at, &done] {
      voice_.silence(0.3);
      voice_.tone(0.8);
      spoken_at = Clock::now().time_since_epoch().count();
      for (int tenth = 0; tenth < 100 && !done; ++tenth) voice_.silence(0.1);
    });
  }

  // The entry holds at least `bytes`, polled as fast as it answers.
  bool entry_holds(std::size_t bytes, std::chrono::milliseconds limit = kLimit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (entry_->text().size() >= bytes) return true;
    }
    return false;
  }

  // After a stop: the dictation ended, the engine is idle, the text is `expected` exactly, none of the
  // entry's letters came with a modifier of the user's, and no key is left down.
  void expect_stopped_with(const std::string& expected, std::size_t dictations) {
    EXPECT_TRUE(eventually([&] { return stops() == dictations; }, kLimit)) << app_->error_output();
    EXPECT_TRUE(eventually([&] { return !recording(); }, kLimit)) << app_->error_output();
    EXPECT_EQ(entry_->wait_for_text(expected.size(), 30s), expected) << app_->error_output();
    std::this_thread::sleep_for(300ms);  // anything typed late would have arrived by now
    EXPECT_EQ(entry_->text(), expected);
    for (const std::string& key : entry_->keys()) {
      const std::string name = key.substr(0, key.find(' '));
      if (is_modifier_name(name)) continue;
      const unsigned int state = static_cast<unsigned int>(std::stoul(key.substr(key.find(' ') + 1)));
      EXPECT_EQ(state & kShortcutBits, 0u) << "a typed key came as a shortcut: " << key;
    }
    for (const std::string& key : chord()) EXPECT_FALSE(screen_->key_down(key)) << key << " is left down";
    EXPECT_EQ(app_->error_output().find("text not typed"), std::string::npos) << app_->error_output();
  }

  // One dictation of `first second`, stopped by `stop` once the tone has been spoken.
  template <class Stop>
  void dictate_and_stop(Stop stop) {
    ASSERT_NO_FATAL_FAILURE(start_dictating());
    std::atomic<Clock::rep> spoken_at{0};
    std::atomic<bool> done{false};
    std::thread speech = speak(spoken_at, done);
    const bool spoken = eventually([&] { return spoken_at.load() != 0; }, kLimit);
    if (spoken) stop(Clock::time_point(Clock::duration(spoken_at.load())));
    done = true;
    speech.join();
    ASSERT_TRUE(spoken);
  }

 private:
  static DesktopOptions options() {
    DesktopOptions options{.program = kestro_executable(), .keyboard_device = GetParam().hands == Hands::KeyboardDevice};
    // Every start and every stop writes a trace line; the microphone is a pipe source of the rigs' audio
    // server.
    options.env["KESTRO_DEBUG_AFTER_DICTATION"] = "1";
    for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE"}) {
      if (const char* value = std::getenv(name)) options.env[name] = value;
    }
    return options;
  }

 protected:
  DesktopSession session_{options()};
  PipeSource microphone_{"s16le", 16000, 1, "Hands Mic"};
  Voice voice_{microphone_};
  ChildProcess* app_ = nullptr;
  std::unique_ptr<TextApp> entry_;
  std::unique_ptr<XProbe> hand_;
  std::unique_ptr<XProbe> screen_;
};

// The stop's modifiers go down from 300 ms before the text begins to a little after, the key 10 to 40 ms
// after them, and in the last rounds right as the first character arrives. Each dictation types its one
// segment, with no separator before it.
TEST_P(UsersHands, AStopReachedForAsTheTextArrivesIsTakenAndTheTextArrivesOnce) {
  ASSERT_NO_FATAL_FAILURE(start("hello", "world"));
  // The first dictation tells when the text begins after the tone: the user's stop is aimed at that.
  Clock::duration text_begins{};
  ASSERT_NO_FATAL_FAILURE(dictate_and_stop([&](Clock::time_point spoken) {
    ASSERT_TRUE(entry_holds(1));
    text_begins = Clock::now() - spoken;
    ASSERT_TRUE(entry_holds(11));
    reach_for_the_stop(25ms);
  }));
  std::string expected = "hello world";
  ASSERT_NO_FATAL_FAILURE(expect_stopped_with(expected, 1));

  struct Round {
    std::chrono::milliseconds before;  // the modifiers go down this long before the text begins
    std::chrono::milliseconds lead;    // and the key this long after them
  };
  const std::vector<Round> rounds{{300ms, 40ms}, {150ms, 10ms}, {60ms, 25ms}, {20ms, 40ms}, {0ms, 10ms}, {-15ms, 25ms}};
  std::size_t dictations = 1;
  for (const Round& round : rounds) {
    SCOPED_TRACE("modifiers " + std::to_string(round.before.count()) + " ms before the text, the key " +
                 std::to_string(round.lead.count()) + " ms after them");
    ASSERT_NO_FATAL_FAILURE(dictate_and_stop([&](Clock::time_point spoken) {
      std::this_thread::sleep_until(spoken + text_begins - round.before);
      reach_for_the_stop(round.lead);
    }));
    expected += "hello world";
    ASSERT_NO_FATAL_FAILURE(expect_stopped_with(expected, ++dictations));
  }
  for (const auto lead : {10ms, 40ms}) {
    SCOPED_TRACE("the stop reached for as the first character arrives, the key " + std::to_string(lead.count()) +
                 " ms after the modifiers");
    const std::size_t before = expected.size();
    ASSERT_NO_FATAL_FAILURE(dictate_and_stop([&](Clock::time_point) {
      ASSERT_TRUE(entry_holds(before + 1));
      reach_for_the_stop(lead);
    }));
    expected += "hello world";
    ASSERT_NO_FATAL_FAILURE(expect_stopped_with(expected, ++dictations));
  }
}

// Control pressed and let go of by the user while a long text with characters off the keymap arrives:
// the typing waits for it and goes on after it, and no letter of the text comes as Ctrl+letter.
TEST_P(UsersHands, AModifierPressedInTheMiddleOfALongTextPausesIt) {
  ASSERT_NO_FATAL_FAILURE(start(kLongFirst, kLongSecond));
  const std::string expected = kLongFirst + " " + kLongSecond;
  ASSERT_NO_FATAL_FAILURE(dictate_and_stop([&](Clock::time_point) {
    ASSERT_TRUE(entry_holds(60));
    hand_->hold_keys({"Control_L"}, 150ms);
    ASSERT_TRUE(entry_holds(expected.size()));
    reach_for_the_stop(25ms);
  }));
  ASSERT_NO_FATAL_FAILURE(expect_stopped_with(expected, 1));
}

// The stop in the middle of a long text: the rest of it is typed once the keys are up, once, and the
// dictation ends.
TEST_P(UsersHands, AStopInTheMiddleOfALongTextEndsTheDictationAfterTheWholeText) {
  ASSERT_NO_FATAL_FAILURE(start(kLongFirst, kLongSecond));
  ASSERT_NO_FATAL_FAILURE(dictate_and_stop([&](Clock::time_point) {
    ASSERT_TRUE(entry_holds(60));
    reach_for_the_stop(25ms);
  }));
  ASSERT_NO_FATAL_FAILURE(expect_stopped_with(kLongFirst + " " + kLongSecond, 1));
}

// Cyrillic takes longer to type (every letter goes through a borrowed key): the stop reached for as it
// begins, and while it arrives.
TEST_P(UsersHands, AStopMeetingCyrillicTextIsTakenAndTheTextArrivesOnce) {
  ASSERT_NO_FATAL_FAILURE(start(kCyrillicFirst, kCyrillicSecond));
  const std::string words = std::string(kCyrillicFirst) + " " + kCyrillicSecond;
  std::string expected;
  std::size_t dictations = 0;
  for (const std::size_t arrived : {std::size_t{1}, std::size_t{6}}) {
    SCOPED_TRACE("the stop once " + std::to_string(arrived) + " bytes have arrived");
    const std::size_t before = expected.size();
    ASSERT_NO_FATAL_FAILURE(dictate_and_stop([&](Clock::time_point) {
      ASSERT_TRUE(entry_holds(before + arrived));
      reach_for_the_stop(10ms);
    }));
    expected += words;
    ASSERT_NO_FATAL_FAILURE(expect_stopped_with(expected, ++dictations));
  }
}

const Shortcut kControlShiftK{"Control+Shift+K", {"Control_L", "Shift_L"}, "k"};
const Shortcut kAltSpace{"Alt+Space", {"Alt_L"}, "space"};

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  const std::string hands = info.param.hands == Hands::XTest ? "XTest" : "KeyboardDevice";
  return hands + (info.param.shortcut.key == "k" ? "ControlShiftK" : "AltSpace");
}

INSTANTIATE_TEST_SUITE_P(Hands, UsersHands,
                         ::testing::Values(Param{Hands::XTest, kControlShiftK}, Param{Hands::XTest, kAltSpace},
                                           Param{Hands::KeyboardDevice, kControlShiftK},
                                           Param{Hands::KeyboardDevice, kAltSpace}),
                         param_name);

}  // namespace
}  // namespace kestro::testing
