// Typed text does not depend on the keyboard's state, and the user's state survives the typing: on a
// display of these tests alone, with a two-group keymap (us, ru).

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's own `Status` macro would shadow the project's result type.
#undef Status

#include "engine/sys_mac.hpp"
#include "platform/linux/x11_backend.hpp"
#include "support/eventually.hpp"
#include "support/own_xvfb.hpp"
#include "support/typist.hpp"
#include "support/x11_key_receiver.hpp"

extern char** environ;

namespace kestro::platform::x11 {
namespace {

using namespace std::chrono_literals;

bool command_succeeds(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The user's side of the keyboard: a second client that locks, latches and holds keys through XTest.
class User {
 public:
  explicit User(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {}
  ~User() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  XkbStateRec state() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state;
  }
  unsigned int mask_of(KeySym sym) const { return XkbKeysymToModifiers(display_, sym); }
  void lock_modifiers(unsigned int mask, bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(display_, False);
  }
  void lock_group(unsigned int group) {
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    XSync(display_, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  bool is_down(KeySym sym) const {
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    const KeyCode code = XKeysymToKeycode(display_, sym);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

 private:
  Display* display_;
};

// The user, a focused window that records what it gets, and the typing's key sink, on one display.
struct TypingDesk {
  explicit TypingDesk(const std::string& display_name)
      : user(display_name),
        receiver(testing::KeyReceiverWindow::open(display_name)),
        sink(open_xtest_key_sink(display_name)) {}
  bool ready() const { return user.display() != nullptr && receiver != nullptr && sink != nullptr; }

  User user;
  std::unique_ptr<testing::KeyReceiverWindow> receiver;
  std::unique_ptr<KeySink> sink;
};

class KeyboardState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::OwnXvfb();
    if (!server_->name().empty()) {
      keymap_set_ = command_succeeds({"setxkbmap", "-display", server_->name(), "us,ru"});
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->name().empty()) {
      const char* rigs = std::getenv("KESTRO_RIGS");
      if (rigs && std::string(rigs) == "1") FAIL() << "cannot start Xvfb";
      GTEST_SKIP() << "no Xvfb";
    }
    ASSERT_TRUE(keymap_set_) << "setxkbmap us,ru failed";
  }

  static inline testing::OwnXvfb* server_ = nullptr;
  static inline bool keymap_set_ = false;
};

bool is_modifier_key(const std::string& event) {
  for (const char* name : {"Shift_L", "Shift_R", "Alt_L", "Alt_R", "Meta_L", "Control_L", "Caps_Lock", "Num_Lock"}) {
    if (event.find(std::string(" ") + name + " ") != std::string::npos) return true;
  }
  return false;
}

// The X modifier state an event was delivered with ("press h state=1" gives 1).
unsigned int state_of(const std::string& event) {
  return static_cast<unsigned int>(std::stoul(event.substr(event.find("state=") + 6)));
}

TEST_F(KeyboardState, TextArrivesExactlyWhateverTheUsersKeyboardIsDoing) {
  // Upper and lower case, digits and shifted punctuation from the keymap, and characters it lacks.
  const std::string text = "Hello World, 1+2=3! Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93";
  struct Case {
    const char* name;
    std::function<void(User&)> set;    // puts the user's keyboard in the state
    std::function<void(User&)> check;  // the state is still the user's after the typing
    std::function<void(User&)> reset;
  };
  const std::vector<Case> cases{
      {"Caps Lock on", [](User& u) { u.lock_modifiers(LockMask, true); },
       [](User& u) { EXPECT_EQ(u.state().locked_mods, LockMask); },
       [](User& u) { u.lock_modifiers(LockMask, false); }},
      {"Num Lock on", [](User& u) { u.lock_modifiers(u.mask_of(XK_Num_Lock), true); },
       [](User& u) { EXPECT_EQ(u.state().locked_mods, u.mask_of(XK_Num_Lock)); },
       [](User& u) { u.lock_modifiers(u.mask_of(XK_Num_Lock), false); }},
      {"second group locked", [](User& u) { u.lock_group(1); },
       [](User& u) { EXPECT_EQ(u.state().locked_group, 1); },
       [](User& u) { u.lock_group(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypingDesk desk(server_->name());
    ASSERT_TRUE(desk.ready());
    User& user = desk.user;
    auto& receiver = desk.receiver;
    auto& sink = desk.sink;
    c.set(user);
    const XkbStateRec before = user.state();

    engine::sys_mac::insert_unicode(*sink, text);
    ASSERT_TRUE(receiver->wait_for_text(text.size(), 10s)) << "received: " << receiver->text();
    EXPECT_EQ(receiver->text(), text);
    // The typed keys carried no lock, group or held modifier: Shift only where the character needs it.
    std::vector<std::string> carrying_state;
    for (const std::string& event : receiver->keys()) {
      if (!is_modifier_key(event) && (state_of(event) & ~ShiftMask) != 0) carrying_state.push_back(event);
    }
    EXPECT_EQ(carrying_state, std::vector<std::string>{});
    c.check(user);
    const XkbStateRec after = user.state();
    EXPECT_EQ(after.mods, before.mods);
    EXPECT_EQ(after.group, before.group);
    c.reset(user);
  }
}

// The position of the first event that `matches`, or the end.
template <class Matches>
std::size_t first_event(const std::vector<std::string>& events, Matches matches) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (matches(events[i])) return i;
  }
  return events.size();
}

bool is_text_press(const std::string& event) { return event.rfind("press ", 0) == 0 && !is_modifier_key(event); }

// A key the user holds when typing starts is never let go of for them: nothing is typed until they let go
// themselves, and the text then arrives exactly, without their key's modifier on it.
TEST_F(KeyboardState, TypingWaitsUntilTheUserLetsGoOfTheirKeys) {
  const std::string text = "Hello World, 1+2=3! Gr\xC3\xBC\xC3\x9F" "e";
  for (const KeySym key : {XK_Shift_L, XK_Control_L, XK_Alt_L, XK_x}) {
    const std::string name = XKeysymToString(key);
    SCOPED_TRACE(name);
    TypingDesk desk(server_->name());
    ASSERT_TRUE(desk.ready());
    desk.user.key(key, true);
    std::thread typist([&] { EXPECT_TRUE(engine::sys_mac::insert_unicode(*desk.sink, text)); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(desk.receiver->text(), key == XK_x ? "x" : "") << "typed while the key was down";
    EXPECT_TRUE(desk.user.is_down(key));
    desk.user.key(key, false);
    typist.join();
    const std::string expected = (key == XK_x ? "x" : "") + text;
    ASSERT_TRUE(desk.receiver->wait_for_text(expected.size(), 10s)) << "received: " << desk.receiver->text();
    EXPECT_EQ(desk.receiver->text(), expected);
    const std::vector<std::string> events = desk.receiver->keys();
    const std::size_t let_go = first_event(events, [&](const std::string& e) { return e.rfind("release " + name, 0) == 0; });
    const std::size_t typed = first_event(events, [&](const std::string& e) {
      return is_text_press(e) && (key != XK_x || e.rfind("press x ", 0) != 0);
    });
    EXPECT_LT(let_go, typed);
    for (const std::string& event : events) {
      if (is_text_press(event)) EXPECT_EQ(state_of(event) & ~ShiftMask, 0u) << event;
    }
    EXPECT_EQ(desk.user.state().base_mods, 0u);
  }
}

TEST_F(KeyboardState, AKeyHeldPastTheBoundTypesNothingAndNamesIt) {
  TypingDesk desk(server_->name());
  ASSERT_TRUE(desk.ready());
  desk.user.key(XK_Shift_L, true);
  const Status typed = engine::sys_mac::insert_unicode(*desk.sink, "lost");
  desk.user.key(XK_Shift_L, false);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "the key Shift_L was held down for more than 2 s");
  std::this_thread::sleep_for(200ms);  // anything typed late would have arrived by now
  EXPECT_EQ(desk.receiver->text(), "");
}

// A key the user presses while a long text is typed pauses it before our next key: none of our keys
// carries theirs, and the rest follows once they let go, in the keyboard state they left (a lock they
// switched on meanwhile is theirs again at the end, and does not change the text).
TEST_F(KeyboardState, AKeyPressedWhileTextIsTypedPausesIt) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text.push_back(static_cast<char>('a' + i % 26));
  struct Case {
    const char* name;
    KeySym key;
    std::function<void(User&)> meanwhile;  // while their key is down
    unsigned int locked_after;
    int group_after;
  };
  const std::vector<Case> cases{
      {"Control", XK_Control_L, [](User&) {}, 0, 0},
      {"Shift", XK_Shift_L, [](User&) {}, 0, 0},
      {"Alt", XK_Alt_L, [](User&) {}, 0, 0},
      {"Caps Lock switched on", XK_Caps_Lock, [](User&) {}, LockMask, 0},
      {"the second group locked with Control down", XK_Control_L, [](User& u) { u.lock_group(1); }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypingDesk desk(server_->name());
    ASSERT_TRUE(desk.ready());
    User& user = desk.user;
    std::thread typist([&] { EXPECT_TRUE(engine::sys_mac::insert_unicode(*desk.sink, text)); });
    ASSERT_TRUE(desk.receiver->wait_for_text(100, 10s));
    user.key(c.key, true);
    c.meanwhile(user);
    std::this_thread::sleep_for(200ms);
    const std::size_t while_held = desk.receiver->text().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(desk.receiver->text().size(), while_held) << "typed while the key was down";
    user.key(c.key, false);
    typist.join();
    ASSERT_TRUE(desk.receiver->wait_for_text(text.size(), 60s)) << desk.receiver->text().size();
    EXPECT_EQ(desk.receiver->text(), text);
    for (const std::string& event : desk.receiver->keys()) {
      if (is_text_press(event)) EXPECT_EQ(state_of(event), 0u) << event;
    }
    EXPECT_FALSE(user.is_down(c.key));
    EXPECT_EQ(user.state().base_mods, 0u);
    EXPECT_EQ(user.state().locked_mods, c.locked_after);
    EXPECT_EQ(user.state().locked_group, c.group_after);
    user.lock_modifiers(LockMask, false);
    user.lock_group(0);
  }
}

// A process killed while it types leaves the user's locks cleared; the next one that types sets them back
// (and types its own text without them), but never what a process that still lives has put aside.
TEST_F(KeyboardState, TheLocksAKilledProcessPutAsideAreSetBackByTheNextOne) {
  const std::map<std::string, std::string> env{{"DISPLAY", server_->name()}, {"PATH", "/usr/bin:/bin"}};
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
  TypingDesk desk(server_->name());
  ASSERT_TRUE(desk.ready());
  User& user = desk.user;
  user.lock_modifiers(LockMask, true);
  user.lock_group(1);

  testing::Typist killed(env);
  std::thread typing([&] { (void)killed.type(long_text); });
  ASSERT_TRUE(desk.receiver->wait_for_text(100, 10s));
  killed.kill();
  typing.join();
  EXPECT_EQ(user.state().locked_mods, 0u) << "the killed process had them cleared";
  EXPECT_EQ(user.state().locked_group, 0);

  // A living process types beside the next one, which leaves what the living one put aside alone.
  const std::size_t before = desk.receiver->text().size();
  testing::Typist living(env);
  testing::Typist next(env);
  std::thread beside([&] { EXPECT_TRUE(living.type(long_text)); });
  ASSERT_TRUE(desk.receiver->wait_for_text(before + 100, 10s));
  EXPECT_TRUE(next.type("xyz"));
  beside.join();
  ASSERT_TRUE(desk.receiver->wait_for_text(before + long_text.size() + 3, 60s));
  const std::string typed = desk.receiver->text();
  EXPECT_EQ(typed.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << "typed with Caps Lock";
  EXPECT_EQ(user.state().locked_mods, LockMask);
  EXPECT_EQ(user.state().locked_group, 1);
  EXPECT_EQ(living.finish(), 0);
  EXPECT_EQ(next.finish(), 0);
  EXPECT_EQ(user.state().locked_mods, LockMask);
  EXPECT_EQ(user.state().locked_group, 1);
  user.lock_modifiers(LockMask, false);
  user.lock_group(0);
}


// A keyboard device's keys go down whenever the person presses them, within the instant between our
// look at the keys and our key too (the server takes a device's input between any two requests). Its
// modifiers, pressed again and again while a long text is typed, never reach a typed key: each carries
// exactly its own. The device is Xephyr's keyboard, its keys pressed on the display Xephyr shows on.
TEST(KeyboardDevice, ItsModifiersPressedWhileTextIsTypedNeverReachATypedKey) {
  testing::OwnXvfb host;
  ASSERT_FALSE(host.name().empty()) << "cannot start Xvfb";
  testing::OwnXvfb nested(host.name());
  ASSERT_FALSE(nested.name().empty()) << "cannot start Xephyr";
  TypingDesk desk(nested.name());
  ASSERT_TRUE(desk.ready());
  User hands(host.name());
  std::string text;
  while (text.size() < 1500) text += "The quick brown Fox jumps over the lazy Dog. ";
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    EXPECT_TRUE(engine::sys_mac::insert_unicode(*desk.sink, text));
    typed = true;
  });
  std::mt19937 random(7);
  int presses = 0;
  while (!typed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 20));
    if (typed) break;
    const KeySym modifier = presses % 2 == 0 ? XK_Control_L : XK_Alt_L;
    hands.key(modifier, true);
    ++presses;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 30));
    hands.key(modifier, false);
  }
  typist.join();
  ASSERT_TRUE(desk.receiver->wait_for_text(text.size(), 30s)) << desk.receiver->text().size();
  EXPECT_EQ(desk.receiver->text(), text);
  EXPECT_GT(presses, 20) << "the text was typed before the hands could meet it";
  for (const std::string& event : desk.receiver->keys()) {
    if (is_text_press(event)) EXPECT_EQ(state_of(event) & ~ShiftMask, 0u) << event;
  }
}

}  // namespace
}  // namespace kestro::platform::x11
