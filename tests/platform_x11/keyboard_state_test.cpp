// Typed text does not depend on the keyboard's state, and the user's state survives the typing: on a
// display of these tests alone, with a two-group keymap (us, ru).

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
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
#include "support/own_xvfb.hpp"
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
      {"Shift held", [](User& u) { u.key(XK_Shift_L, true); },
       [](User& u) {
         EXPECT_TRUE(u.is_down(XK_Shift_L));
         EXPECT_EQ(u.state().base_mods, ShiftMask);
       },
       [](User& u) { u.key(XK_Shift_L, false); }},
      {"Alt held", [](User& u) { u.key(XK_Alt_L, true); },
       [](User& u) {
         EXPECT_TRUE(u.is_down(XK_Alt_L));
         EXPECT_EQ(u.state().base_mods, u.mask_of(XK_Alt_L));
       },
       [](User& u) { u.key(XK_Alt_L, false); }},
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

// Typing lets go of the user's held modifier and presses it again afterwards, unless the user let go of it
// too while the text was typed: the user's release finds the key up already, and the server drops it.
TEST_F(KeyboardState, AModifierTheUserLetsGoOfWhileTextIsTypedStaysUp) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  for (const KeySym modifier : {XK_Control_L, XK_Shift_L, XK_Alt_L}) {
    SCOPED_TRACE(XKeysymToString(modifier));
    TypingDesk desk(server_->name());
    ASSERT_TRUE(desk.ready());
    User& user = desk.user;
    auto& receiver = desk.receiver;
    user.key(modifier, true);
    std::thread typist([&] { engine::sys_mac::insert_unicode(*desk.sink, text); });
    // The modifier is put aside before the first character arrives.
    EXPECT_TRUE(receiver->wait_for_text(1, 10s));
    user.key(modifier, false);
    typist.join();
    EXPECT_TRUE(receiver->wait_for_text(text.size(), 60s)) << receiver->text().size();
    EXPECT_FALSE(user.is_down(modifier));
    EXPECT_EQ(user.state().base_mods, 0u);
  }
}

}  // namespace
}  // namespace kestro::platform::x11
