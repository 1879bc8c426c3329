// Typing and key posting through XTest into a real window on the test display.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/after_dictation.hpp"
#include "engine/sys_mac.hpp"
#include "support/x11_key_receiver.hpp"
#include "platform/accessibility.hpp"
#include "platform/linux/x11_backend.hpp"

#include <X11/Xlib.h>

namespace kestro::platform::x11 {
namespace {

using namespace std::chrono_literals;

// The display of the test rig: required when the rig is said to run, else the test is skipped.
bool display_available() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return true;
  // Only an unset or empty DISPLAY gets here; under KESTRO_RIGS=1 the failure is non-fatal, so the
  // caller still sees false and skips.
  const char* rigs = std::getenv("KESTRO_RIGS");
  if (rigs && std::string(rigs) == "1") ADD_FAILURE() << "KESTRO_RIGS=1 but DISPLAY is not set";
  return false;
}

class XTestKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check comes first, so that nothing is opened on a display that is not there.
    if (!display_available()) GTEST_SKIP() << "no display";
    receiver_ = testing::KeyReceiverWindow::open();
    ASSERT_NE(receiver_, nullptr) << "cannot open the receiver window";
    sink_ = open_xtest_key_sink();
    ASSERT_NE(sink_, nullptr) << "no XTEST on the display";
  }

  std::unique_ptr<testing::KeyReceiverWindow> receiver_;
  std::unique_ptr<KeySink> sink_;
};

TEST_F(XTestKeys, TypedTextArrivesExactly) {
  const std::vector<std::string> texts{
      "Hello w\xC3\xB6rld \xF0\x9F\x98\x80",                   // Latin-1 and an astral character
      std::string("abcdefghijklmnopqrs") + "\xF0\x9F\x98\x80",  // 19 units, then a surrogate pair
      "Grüße, 東京タワー! ĀāĂăĄąĆćĈĉĊċČčĎďĐđĒēĔĕĖėĘęĚěĜĝĞğ",      // more new characters than spare keycodes
  };
  // Each text is appended as it is typed, so the wait below counts UTF-8 bytes of all texts
  // together.
  std::string expected;
  for (const std::string& text : texts) {
    engine::sys_mac::insert_unicode(*sink_, text);
    expected += text;
  }
  ASSERT_TRUE(receiver_->wait_for_text(expected.size(), 10s)) << "received: " << receiver_->text();
  EXPECT_EQ(receiver_->text(), expected);
}

TEST_F(XTestKeys, ProcessSinkAndPosterReachTheFocusedWindow) {
  // These overloads take no sink and go through the process's own one, so this checks the system
  // path rather than `sink_`.
  engine::sys_mac::insert_unicode("system \xC3\xA9");
  engine::NativeFinalKeyPoster poster;
  EXPECT_TRUE(poster.post_final_key(engine::NamedFinalKey::Enter).has_value());
  // 10 bytes: 7 for "system ", 2 for the é and 1 for the "\r" that Enter arrives as.
  ASSERT_TRUE(receiver_->wait_for_text(10, 10s)) << receiver_->text();
  EXPECT_EQ(receiver_->text(), "system \xC3\xA9\r");
}

TEST_F(XTestKeys, ShiftTabArrivesAsShiftAroundTab) {
  ASSERT_TRUE(engine::sys_mac::post_final_key(*sink_, engine::NamedFinalKey::ShiftTab));
  // Tab is pressed and released with state=1, the Shift bit, and Shift is released last.
  ASSERT_TRUE(receiver_->wait_for_keys(4, 10s));
  EXPECT_EQ(receiver_->keys(), (std::vector<std::string>{"press Shift_L state=0", "press Tab state=1",
                                                         "release Tab state=1", "release Shift_L state=1"}));
}

TEST_F(XTestKeys, RecordedKeyWithControlAndMetaReleasesEveryModifier) {
  ASSERT_TRUE(engine::sys_mac::post_final_key(
      *sink_, engine::RecordedFinalKey{"KeyK", {.control = true, .meta = true}}));
  // Control and Super are pressed in that order and released in reverse around K; only Control's
  // press has a fixed state, so the others are matched by prefix.
  ASSERT_TRUE(receiver_->wait_for_keys(6, 10s));
  const std::vector<std::string> keys = receiver_->keys();
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0], "press Control_L state=0");
  EXPECT_TRUE(keys[1].starts_with("press Super_L")) << keys[1];
  EXPECT_TRUE(keys[2].starts_with("press k")) << keys[2];
  EXPECT_TRUE(keys[3].starts_with("release k")) << keys[3];
  EXPECT_TRUE(keys[4].starts_with("release Super_L")) << keys[4];
  EXPECT_TRUE(keys[5].starts_with("release Control_L")) << keys[5];
}

// How many keycodes of the display's keymap produce the keysym.
int keycodes_with(unsigned long keysym) {
  Display* display = XOpenDisplay(nullptr);
  // -1 tells a failed connection apart from a keysym that no keycode produces.
  if (!display) return -1;
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  int count = 0;
  // The mapping is `per` keysyms for each keycode, row after row; the break counts a keycode once
  // even when the keysym sits at several of its levels.
  for (int code = 0; code <= high - low; ++code) {
    for (int level = 0; level < per; ++level) {
      if (syms[code * per + level] == keysym) {
        ++count;
        break;
      }
    }
  }
  XFree(syms);
  XCloseDisplay(display);
  return count;
}

TEST_F(XTestKeys, SparesAreGivenBackWhenTheSinkCloses) {
  // A Unicode keysym is 0x01000000 plus the code point, here U+2603, the character the UTF-8 bytes
  // below encode.
  constexpr unsigned long kSnowman = 0x01002603;
  const int before = keycodes_with(kSnowman);
  engine::sys_mac::insert_unicode(*sink_, "\xE2\x98\x83");
  ASSERT_TRUE(receiver_->wait_for_text(3, 10s));
  EXPECT_EQ(receiver_->text(), "\xE2\x98\x83");
  // Typing the character binds it to exactly one more keycode, and closing the sink must unbind it
  // again.
  EXPECT_EQ(keycodes_with(kSnowman), before + 1);
  sink_.reset();
  EXPECT_EQ(keycodes_with(kSnowman), before);
}

// Needs a reachable display, so it is skipped like the fixture's tests when there is none.
TEST(XTestTrust, ReachableDisplayWithXTestIsTrustedAndSecureInputIsOff) {
  if (!display_available()) GTEST_SKIP() << "no display";
  EXPECT_TRUE(display_offers_xtest());
  EXPECT_TRUE(system_accessibility().is_process_trusted());
  EXPECT_FALSE(system_accessibility().is_secure_input_enabled());
}

TEST(XTestTrust, UnreachableDisplayIsNotTrustedAndMakesNoSink) {
  // No server answers on this display number, so both the XTest check and the sink must fail
  // without a crash.
  EXPECT_FALSE(display_offers_xtest(":999999"));
  EXPECT_EQ(open_xtest_key_sink(":999999"), nullptr);
}

}  // namespace
}  // namespace kestro::platform::x11
