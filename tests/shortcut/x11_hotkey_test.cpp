#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/headless_app.hpp"
#include "platform/linux/x11_backend.hpp"
#include "settings/state.hpp"
#include "shortcut/shortcut.hpp"
#include "support/own_xvfb.hpp"

namespace kestro::platform::x11 {
namespace {

// The display of the test rig; the test fails without one when the rig is supposed to be there.
bool have_display() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return true;
  const char* rigs = std::getenv("KESTRO_RIGS");
  if (rigs != nullptr && std::string(rigs) == "1") ADD_FAILURE() << "KESTRO_RIGS=1 but DISPLAY is not set";
  return false;
}

// Counts events per name and lets the test wait for a count.
class Counter {
 public:
  void add(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++counts_[name];
    changed_.notify_all();
  }
  int get(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  // Waits (generously) so that a lost event fails the test instead of hanging it.
  bool wait_for(const std::string& name, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return counts_[name] >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
};

// A second client that types through XTest.
class Typist {
 public:
  explicit Typist(const std::string& display_name = {})
      : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {}
  ~Typist() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void tap(KeySym keysym) {
    key(keysym, true);
    key(keysym, false);
  }
  void chord(KeySym modifier, KeySym keysym) {
    key(modifier, true);
    tap(keysym);
    key(modifier, false);
  }

 private:
  Display* display_;
};

HotkeyCallback counting(Counter& counter, const std::string& name) {
  return [&counter, name](HotkeyEvent event) {
    counter.add(name + (event == HotkeyEvent::Pressed ? " press" : " release"));
  };
}

TEST(X11Hotkey, AGrabbedShortcutPressedThroughXTestTogglesOncePerPress) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // Before the layer: its event thread may deliver to it until the layer is gone.
  Counter counter;
  auto layer = open_hotkey_layer();
  ASSERT_TRUE(layer) << layer.error();
  std::shared_ptr<HotkeyLayer> shared = std::move(*layer);

  app::HeadlessApp app({});
  app.manage(std::make_shared<settings::SettingsState>("/nonexistent/settings.json", settings::Settings{}));
  shortcut::PressActions actions{[] { return std::uint8_t{0}; }, [&] { counter.add("hide"); },
                                 [&] { counter.add("toggle"); }};
  std::ostringstream diagnostics;
  shortcut::setup(app, shared, actions, diagnostics);
  ASSERT_EQ(diagnostics.str(), "");
  // A marker hotkey: once its press arrives, every event sent before it has been handled.
  ASSERT_TRUE(shared->register_hotkey(*parse_accelerator("Alt+F9"), counting(counter, "marker")));

  Typist typist;
  ASSERT_NE(typist.display(), nullptr);
  typist.chord(XK_Alt_L, XK_space);
  ASSERT_TRUE(counter.wait_for("toggle", 1));

  // A held key: past the server's repeat delay (660 ms by default) the press repeats; only the first
  // press of the hold counts.
  typist.key(XK_Alt_L, true);
  typist.key(XK_space, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  typist.key(XK_space, false);
  typist.tap(XK_F9);
  typist.key(XK_Alt_L, false);
  ASSERT_TRUE(counter.wait_for("marker press", 1));
  EXPECT_EQ(counter.get("toggle"), 2);

  // With NumLock on, the lock-key variant of the grab still fires.
  typist.tap(XK_Num_Lock);
  typist.chord(XK_Alt_L, XK_space);
  typist.tap(XK_Num_Lock);
  typist.key(XK_Alt_L, true);
  typist.tap(XK_F9);
  typist.key(XK_Alt_L, false);
  ASSERT_TRUE(counter.wait_for("marker press", 2));
  EXPECT_EQ(counter.get("toggle"), 3);
  EXPECT_EQ(counter.get("hide"), 3);

  // Unregistered, the combination no longer reaches the handler.
  ASSERT_TRUE(shortcut::clear_shortcut(app, *app.try_state<shortcut::ActiveShortcut>()));
  typist.chord(XK_Alt_L, XK_space);
  typist.chord(XK_Alt_L, XK_F9);
  ASSERT_TRUE(counter.wait_for("marker press", 3));
  EXPECT_EQ(counter.get("toggle"), 3);
}

TEST(X11Hotkey, WithoutDetectableRepeatTheReleasePressPairsOfAHeldKeyAreSwallowed) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // Before the layer: its event thread may deliver to it until the layer is gone.
  Counter counter;
  auto layer = open_hotkey_layer({"", false});
  ASSERT_TRUE(layer) << layer.error();
  ASSERT_TRUE((*layer)->register_hotkey(*parse_accelerator("Control+F8"), counting(counter, "held")));
  ASSERT_TRUE((*layer)->register_hotkey(*parse_accelerator("Control+F9"), counting(counter, "marker")));
  Typist typist;
  typist.key(XK_Control_L, true);
  typist.key(XK_F8, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the repeat delay
  typist.key(XK_F8, false);
  typist.tap(XK_F9);
  typist.key(XK_Control_L, false);
  ASSERT_TRUE(counter.wait_for("marker release", 1));
  EXPECT_EQ(counter.get("held press"), 1);
  EXPECT_EQ(counter.get("held release"), 1);
}

TEST(X11Hotkey, AGrabHeldByAnotherClientIsAConflict) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // Before the layer: its event thread may deliver to it until the layer is gone.
  Counter counter;
  auto first = open_hotkey_layer();
  auto second = open_hotkey_layer();
  ASSERT_TRUE(first && second);
  const Hotkey hotkey = *parse_accelerator("Control+Shift+F5");
  ASSERT_TRUE((*first)->register_hotkey(hotkey, counting(counter, "first")));

  auto refused = (*second)->register_hotkey(hotkey, counting(counter, "second"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the key combination Control+Shift+F5 is already grabbed by another program");
  // Registering it twice in one layer is refused as well.
  EXPECT_EQ((*first)->register_hotkey(hotkey, counting(counter, "first")).error(),
            "hotkey Control+Shift+F5 is already registered");

  // The refused layer kept none of its variants: once the first lets go, the second gets it whole.
  ASSERT_TRUE((*first)->unregister_hotkey(hotkey));
  EXPECT_EQ((*first)->unregister_hotkey(hotkey).error(), "hotkey Control+Shift+F5 is not registered");
  ASSERT_TRUE((*second)->register_hotkey(hotkey, counting(counter, "second")));

  // A plain client's grab is seen the same way.
  Typist other;
  const Hotkey taken = *parse_accelerator("Alt+F7");
  XGrabKey(other.display(), XKeysymToKeycode(other.display(), XK_F7), Mod1Mask, DefaultRootWindow(other.display()),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other.display(), False);
  EXPECT_EQ((*first)->register_hotkey(taken, counting(counter, "first")).error(),
            "the key combination Alt+F7 is already grabbed by another program");
}

TEST(X11Hotkey, ALostDisplayEndsTheLayerWithoutEndingTheProcess) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // Before the layer: its event thread may deliver to it until the layer is gone.
  Counter counter;
  testing::OwnXvfb server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  auto layer = open_hotkey_layer({server.name()});
  ASSERT_TRUE(layer) << layer.error();
  ASSERT_TRUE((*layer)->register_hotkey(*parse_accelerator("Alt+Space"), counting(counter, "a")));
  server.stop();
  // The layer notices the loss on its own thread; until then a request may still reach a dead socket.
  auto refused = (*layer)->register_hotkey(*parse_accelerator("Alt+Q"), counting(counter, "b"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == "hotkey thread is not running" ||
              refused.error() == "the connection to the X display was lost")
      << refused.error();
  EXPECT_EQ((*layer)->unregister_hotkey(*parse_accelerator("Alt+Space")).error(), "hotkey thread is not running");
}

TEST(X11Hotkey, ARequestQueuedWhileTheDisplayIsLostIsAnswered) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  // The handler holds the event thread while the display goes away and a request queues up behind it.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  testing::OwnXvfb server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  auto layer = open_hotkey_layer({server.name()});
  ASSERT_TRUE(layer) << layer.error();
  ASSERT_TRUE((*layer)->register_hotkey(*parse_accelerator("Alt+F6"), [&entered, released](HotkeyEvent event) {
    if (event != HotkeyEvent::Pressed) return;
    entered.set_value();
    released.wait();
  }));
  {
    Typist typist(server.name());
    ASSERT_NE(typist.display(), nullptr);
    typist.chord(XK_Alt_L, XK_F6);
  }
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  server.stop();

  auto answer = std::make_shared<std::promise<Status>>();
  auto answered = answer->get_future();
  std::thread requester([answer, hotkeys = layer->get()] {
    answer->set_value(hotkeys->register_hotkey(*parse_accelerator("Alt+Q"), [](HotkeyEvent) {}));
  });
  // Time for the request to be queued; queued later, it is refused at once, which passes as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.set_value();
  const bool done = answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!done) {
    requester.detach();
    layer->release();  // its thread is stuck; tearing it down would hang the test program
    FAIL() << "the queued request was never answered";
  }
  requester.join();
  const Status refused = answered.get();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == "hotkey thread is not running" ||
              refused.error() == "the connection to the X display was lost")
      << refused.error();
}

TEST(X11Hotkey, OpeningAMissingDisplayFails) {
  auto layer = open_hotkey_layer({":4095"});
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error(), "cannot open X display :4095");
}

}  // namespace
}  // namespace kestro::platform::x11
