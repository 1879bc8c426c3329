// A real application that stops for seconds at a time, as one does on a busy machine, while a text with
// more different characters than the keyboard's spare keys hold at once is typed into it: a spare key
// gets another character only once the application has handled its last press, so every character
// arrives as typed. Tk answers pings without listing them among its protocols; GTK lists them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/desktop_session.hpp"
#include "support/text_app.hpp"
#include "support/typing_texts.hpp"
#include "support/typist.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 120s;

class StoppingApplications : public ::testing::TestWithParam<TextAppKind> {};

TEST_P(StoppingApplications, EveryCharacterArrivesAsTyped) {
  DesktopSession session;
  ASSERT_TRUE(session.failure().empty()) << session.failure();
  TextApp app(GetParam(), session);
  ASSERT_TRUE(app.failure().empty()) << app.failure();
  Typist typist(session.env());

  // Once the application has answered a ping, it is waited for however long it stops.
  const std::string first = "\xCE\xB1\xCE\xB2";  // Greek letters, off the keymap
  ASSERT_TRUE(typist.type(first)) << typist.error_output();
  ASSERT_EQ(app.wait_for_text(first.size(), kLimit), first);

  std::atomic<bool> typed{false};
  std::thread stops([&] {
    // Stops longer than an unanswered ping is waited for, and short ones.
    for (const auto stop : {4s, 1s, 2s, 4s, 1s, 2s}) {
      if (typed) break;
      app.stop_running();
      std::this_thread::sleep_for(stop);
      app.go_on();
      std::this_thread::sleep_for(300ms);
    }
  });
  const std::string text = many_distinct_characters(800, 400);
  const bool done = typist.type(text);
  typed = true;
  stops.join();
  app.go_on();
  ASSERT_TRUE(done) << typist.error_output();
  const std::string now = app.wait_for_text(first.size() + text.size(), kLimit);
  EXPECT_EQ(now.substr(std::min(first.size(), now.size())), text);
  EXPECT_EQ(typist.finish(), 0) << typist.error_output();
}

INSTANTIATE_TEST_SUITE_P(Applications, StoppingApplications,
                         ::testing::Values(TextAppKind::TkText, TextAppKind::Gtk3Entry),
                         [](const ::testing::TestParamInfo<TextAppKind>& info) { return name_of(info.param); });

}  // namespace
}  // namespace kestro::testing
