// The keys that typing borrows from the keymap for characters it lacks: given a new character only once
// the receiving application has handled the last one, even when it handles its events late; given back
// when a process ends, and by a living one that has left them unused for a while; taken back from a
// process that was killed; never taken from one that lives.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/sys_mac.hpp"
#include "platform/linux/x11_backend.hpp"
#include "support/eventually.hpp"
#include "support/own_xvfb.hpp"
#include "support/typing_texts.hpp"
#include "support/typist.hpp"
#include "support/x11_key_receiver.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

class BorrowedKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "no X server of the test's own";
    XProbe probe(server_.name());
    ASSERT_TRUE(probe.connected());
    empty_at_start_ = probe.empty_keycodes();
    ASSERT_GT(empty_at_start_, 0);
  }

  std::unique_ptr<KeyReceiverWindow> receiver(KeyReceiverWindow::Options options = {}) {
    return KeyReceiverWindow::open(server_.name(), options);
  }
  std::map<std::string, std::string> typist_env() const {
    return {{"DISPLAY", server_.name()}, {"PATH", "/usr/bin:/bin"}};
  }
  int empty_keycodes() { return XProbe(server_.name()).empty_keycodes(); }
  // The typist types more different characters than the spare keys hold, so that it holds every one.
  void hold_every_spare_key(Typist& typist, const KeyReceiverWindow& window, std::string& held) {
    held = consecutive_characters(U'\u0410', 2 * empty_at_start_ + 2);
    const std::size_t before = window.text().size();
    ASSERT_TRUE(typist.type(held)) << typist.error_output();
    ASSERT_TRUE(window.wait_for_text(before + held.size(), kLimit));
    ASSERT_EQ(empty_keycodes(), 0) << "the typist holds every spare key";
  }
  std::size_t recorded() { return XProbe(server_.name()).recorded_borrowed_keycodes().size(); }

  OwnXvfb server_;
  int empty_at_start_ = 0;
};

struct LagCase {
  const char* name;
  KeyReceiverWindow::Options options;
};

// 64 distinct characters twice: more than the borrowed keys hold at once, so keys are given new characters
// while the receiver still has earlier presses of them to handle.
TEST_F(BorrowedKeys, AReceiverThatHandlesKeysLateGetsEveryCharacter) {
  const std::string cyrillic = consecutive_characters(U'\u0410', 64);
  const std::string text = cyrillic + " " + consecutive_characters(U'\u0391', 17) + cyrillic;
  for (const LagCase& lag : {LagCase{"answering pings, 400 ms late", {400ms, true}},
                             LagCase{"answering no ping, 150 ms late", {150ms, false}}}) {
    SCOPED_TRACE(lag.name);
    auto late = receiver(lag.options);
    ASSERT_NE(late, nullptr);
    auto sink = platform::x11::open_xtest_key_sink(server_.name());
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(engine::sys_mac::insert_unicode(*sink, text));
    sink.reset();
    ASSERT_TRUE(late->wait_for_text(text.size(), kLimit)) << late->text();
    EXPECT_EQ(late->text(), text);
    EXPECT_EQ(empty_keycodes(), empty_at_start_);
  }
}

// A process that ended without giving its keys back (killed) costs the next one nothing, and one that
// ended as the application ends left nothing behind.
TEST_F(BorrowedKeys, AfterAProcessEndsOrIsKilledTheNextOneTypesEveryCharacter) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    auto window = receiver();
    ASSERT_NE(window, nullptr);
    const std::string first = consecutive_characters(U'\u0410', 40);
    Typist earlier(typist_env());
    ASSERT_TRUE(earlier.type(first)) << earlier.error_output();
    ASSERT_TRUE(window->wait_for_text(first.size(), kLimit)) << window->text();
    EXPECT_LT(empty_keycodes(), empty_at_start_);
    EXPECT_GT(recorded(), 0u);
    if (killed) {
      earlier.kill();
      EXPECT_LT(empty_keycodes(), empty_at_start_);
    } else {
      EXPECT_EQ(earlier.finish(), 0) << earlier.error_output();
      EXPECT_EQ(empty_keycodes(), empty_at_start_);
      EXPECT_EQ(recorded(), 0u);
    }

    const std::string second = consecutive_characters(U'\u0391', 40);
    Typist later(typist_env());
    ASSERT_TRUE(later.type(second)) << later.error_output();
    ASSERT_TRUE(window->wait_for_text(first.size() + second.size(), kLimit)) << window->text();
    EXPECT_EQ(window->text(), first + second);
    EXPECT_EQ(later.finish(), 0) << later.error_output();
    EXPECT_EQ(empty_keycodes(), empty_at_start_);
    EXPECT_EQ(recorded(), 0u);
  }
}

// While another process holds every spare key, a character the keymap lacks cannot be typed: the chunk
// that holds it fails whole instead of arriving with a gap; the keymap's own characters still arrive.
TEST_F(BorrowedKeys, TheKeysOfALivingProcessAreLeftAloneAndACharacterWithoutKeyFails) {
  auto window = receiver();
  ASSERT_NE(window, nullptr);
  Typist holder(typist_env());
  std::string held;
  ASSERT_NO_FATAL_FAILURE(hold_every_spare_key(holder, *window, held));

  auto sink = platform::x11::open_xtest_key_sink(server_.name());
  ASSERT_NE(sink, nullptr);
  {
    auto source = sink->create_source();
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->post(platform::KeyEvent{0, true, std::nullopt, u"ab\u03A9"}));
    EXPECT_TRUE(source->post(platform::KeyEvent{0, true, std::nullopt, u"cd"}));
  }
  ASSERT_TRUE(window->wait_for_text(held.size() + 2, kLimit));
  EXPECT_EQ(window->text(), held + "cd");

  EXPECT_EQ(holder.finish(), 0) << holder.error_output();
  EXPECT_EQ(empty_keycodes(), empty_at_start_);
  EXPECT_TRUE(engine::sys_mac::insert_unicode(*sink, "\xCE\xA9"));
  ASSERT_TRUE(window->wait_for_text(held.size() + 4, kLimit)) << window->text();
  EXPECT_EQ(window->text(), held + "cd\xCE\xA9");
}

// The diagnostic dictation types from a process of its own beside the application: keys that a living
// process has left unused for a while are free for the other one, and each one's text arrives as typed.
TEST_F(BorrowedKeys, KeysALivingProcessLeftUnusedServeAnotherOne) {
  auto window = receiver();
  ASSERT_NE(window, nullptr);
  Typist first(typist_env());
  std::string held;
  ASSERT_NO_FATAL_FAILURE(hold_every_spare_key(first, *window, held));

  std::this_thread::sleep_for(12s);
  // The keys go back by themselves; a loaded machine may take a little longer about it.
  ASSERT_TRUE(eventually([&] { return empty_keycodes() == empty_at_start_; }, kLimit));
  EXPECT_EQ(recorded(), 0u);
  Typist second(typist_env());
  const std::string accented = "Gr\xC3\xBC\xC3\x9F" "e \xC4\x87\xC4\x89\xC4\x8B\xC4\x8D \xC5\xB5\xC5\xB7 \xCE\xA9";
  ASSERT_TRUE(second.type(accented)) << second.error_output();
  ASSERT_TRUE(window->wait_for_text(held.size() + accented.size(), kLimit)) << window->text();
  EXPECT_EQ(window->text(), held + accented);

  // The first one types again beside the second, which keeps the keys it has just used.
  const std::string again = consecutive_characters(U'\u0391', 2 * empty_at_start_);
  ASSERT_TRUE(first.type(again)) << first.error_output();
  ASSERT_TRUE(window->wait_for_text(held.size() + accented.size() + again.size(), kLimit)) << window->text();
  EXPECT_EQ(window->text(), held + accented + again);
  EXPECT_EQ(first.finish(), 0) << first.error_output();
  EXPECT_EQ(second.finish(), 0) << second.error_output();
  EXPECT_EQ(empty_keycodes(), empty_at_start_);
  EXPECT_EQ(recorded(), 0u);
}

// The server gives the ids of a client that has gone to the next one. A window that answers no ping, with
// the id of one that did, is taken for what it is: it is never sent a ping (some applications take any
// protocol message for a request to close), and its text arrives whole.
TEST_F(BorrowedKeys, AWindowWithTheIdOfAGoneOneIsAskedAfresh) {
  XProbe watch(server_.name());  // connected before the windows, so that their clients come and go alone
  ASSERT_TRUE(watch.connected());
  auto sink = platform::x11::open_xtest_key_sink(server_.name());
  ASSERT_NE(sink, nullptr);
  auto answering = receiver();
  ASSERT_NE(answering, nullptr);
  const std::string first = "\xCE\xB1\xCE\xB2";  // off the keymap: the sink asks whether it has them
  ASSERT_TRUE(engine::sys_mac::insert_unicode(*sink, first));
  ASSERT_TRUE(answering->wait_for_text(first.size(), kLimit));
  ASSERT_TRUE(eventually([&] { return answering->pings() > 0; }, kLimit));
  ASSERT_TRUE(engine::sys_mac::insert_unicode(*sink, "a"));  // takes its answer in
  ASSERT_TRUE(answering->wait_for_text(first.size() + 1, kLimit));

  const unsigned long id = answering->window_id();
  answering.reset();
  // Its window goes with its connection: once the window has gone, the server has let the client go.
  ASSERT_TRUE(eventually([&] { return !watch.is_viewable(id); }, kLimit));
  auto silent = receiver({.answers_pings = false});
  ASSERT_NE(silent, nullptr);
  ASSERT_EQ(silent->window_id(), id) << "the server gave the next client other ids";

  // More different characters than the spare keys hold: keys are given new characters after the pause
  // that applications which cannot be asked get.
  const std::string text = consecutive_characters(U'\u0410', 2 * empty_at_start_ + 8);
  ASSERT_TRUE(engine::sys_mac::insert_unicode(*sink, text));
  ASSERT_TRUE(silent->wait_for_text(text.size(), kLimit)) << silent->text();
  EXPECT_EQ(silent->text(), text);
  EXPECT_EQ(silent->pings(), 0);
}

}  // namespace
}  // namespace kestro::testing
