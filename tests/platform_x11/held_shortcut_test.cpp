// Keys posted while the user still holds the global shortcut: the real hotkey layer grabs Control+Alt+J
// on the test display, a person holds it through XTest, and the process's own key sink types and presses
// the after-dictation key meanwhile. While the shortcut's key is down its grab would take every key
// event; the sink waits for the key to go up, and what it posts reaches the focused window whole.

#include <gtest/gtest.h>

#include <X11/X.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/after_dictation.hpp"
#include "engine/sys_mac.hpp"
#include "platform/accessibility.hpp"
#include "platform/linux/x11_backend.hpp"
#include "support/eventually.hpp"
#include "support/x11_key_receiver.hpp"
#include "support/x_probe.hpp"

namespace kestro::platform::x11 {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kShortcutKeys{"Control_L", "Alt_L", "j"};

// The X modifier state of a key event ("press h state=1" gives 1).
unsigned int state_of(const std::string& event) {
  return static_cast<unsigned int>(std::stoul(event.substr(event.find("state=") + 6)));
}

std::string lines(const std::vector<std::string>& events) {
  std::string text;
  for (const std::string& event : events) text += event + "\n";
  return text;
}

bool is_modifier_event(const std::string& event) {
  return event.find("Control_") != std::string::npos || event.find("Alt_") != std::string::npos;
}

class HeldShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      if (std::getenv("KESTRO_RIGS")) FAIL() << "the rigs are started without a display";
      GTEST_SKIP() << "no display";
    }
    hand_ = std::make_unique<testing::XProbe>(display);
    ASSERT_TRUE(hand_->connected());
    auto layer = open_hotkey_layer();
    ASSERT_TRUE(layer) << layer.error();
    layer_ = std::move(*layer);
    auto hotkey = parse_accelerator("Control+Alt+J");
    ASSERT_TRUE(hotkey);
    hotkey_ = *hotkey;
    ASSERT_TRUE(layer_->register_hotkey(hotkey_, [this](HotkeyEvent event) {
      if (event == HotkeyEvent::Pressed) ++presses_;
    }));
    receiver_ = testing::KeyReceiverWindow::open();
    ASSERT_NE(receiver_, nullptr);
  }
  void TearDown() override {
    if (layer_) (void)layer_->unregister_hotkey(hotkey_);
  }

  // The shortcut goes down, and `post` runs once the layer has seen the press; `hold` later the J goes
  // up, and the modifiers `linger` after it. Answers what `post` answered.
  template <class Post>
  auto post_while_held(Post post, std::chrono::milliseconds hold, std::chrono::milliseconds linger) {
    const int before = presses_.load();
    hand_->keys_down(kShortcutKeys);
    EXPECT_TRUE(testing::eventually([&] { return presses_.load() > before; }));
    auto posted = std::async(std::launch::async, post);
    std::this_thread::sleep_for(hold);
    hand_->keys_up(kShortcutKeys, linger);
    return posted.get();
  }

  // The receiver's key events without the person's own modifier presses and releases.
  std::vector<std::string> posted_keys() const {
    std::vector<std::string> keys;
    for (const std::string& key : receiver_->keys()) {
      if (!is_modifier_event(key)) keys.push_back(key);
    }
    return keys;
  }

  std::unique_ptr<testing::XProbe> hand_;
  std::unique_ptr<HotkeyLayer> layer_;
  Hotkey hotkey_;
  std::atomic<int> presses_{0};
  std::unique_ptr<testing::KeyReceiverWindow> receiver_;
};

TEST_F(HeldShortcut, TextTypedWhileTheShortcutIsHeldArrivesWholeAndWithoutTheHeldModifiers) {
  const std::string text = "hello world";
  for (const auto hold : {2ms, 80ms, 150ms, 300ms}) {
    SCOPED_TRACE(std::to_string(hold.count()) + " ms");
    const std::string before = receiver_->text();
    const Status typed =
        post_while_held([&] { return engine::sys_mac::insert_unicode(system_key_sink(), text); }, hold, 200ms);
    EXPECT_TRUE(typed) << typed.error();
    EXPECT_TRUE(testing::eventually([&] { return receiver_->text() == before + text; }))
        << "received: " << receiver_->text();
  }
  for (const std::string& key : posted_keys()) {
    if (key.rfind("press ", 0) == 0) EXPECT_EQ(state_of(key) & (ControlMask | Mod1Mask), 0u) << key;
  }
}

TEST_F(HeldShortcut, TheAfterDictationKeyPressedWhileTheShortcutIsHeldReachesTheFocusedWindowAlone) {
  engine::NativeFinalKeyPoster poster(system_accessibility(), system_key_sink());
  const auto posted =
      post_while_held([&] { return poster.post_final_key(engine::NamedFinalKey::Enter); }, 150ms, 200ms);
  EXPECT_TRUE(posted.has_value());
  EXPECT_TRUE(testing::eventually([&] { return posted_keys().size() >= 2; })) << lines(receiver_->keys());
  EXPECT_EQ(posted_keys(), (std::vector<std::string>{"press Return state=0", "release Return state=0"}));
}

TEST_F(HeldShortcut, AShortcutHeldPastTheBoundTypesNothingAndSaysWhy) {
  const Status typed =
      post_while_held([&] { return engine::sys_mac::insert_unicode(system_key_sink(), "lost"); }, 3500ms, 0ms);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "the shortcut's key was held down for more than 2 s");
  std::this_thread::sleep_for(200ms);  // anything typed late would have arrived by now
  EXPECT_EQ(receiver_->text(), "");
  EXPECT_EQ(posted_keys(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestro::platform::x11
