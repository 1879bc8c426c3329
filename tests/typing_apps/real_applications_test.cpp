// Dictated text typed the way the application types it (`insert_unicode` through the system key sink, in a
// process of its own) into real applications that nobody here wrote, on a private desktop: each reads back
// what its field holds, which must be every text byte for byte, in every script, and a long text with
// more different characters than the keyboard's spare keys hold at once.

#include <gtest/gtest.h>

#include <chrono>

#include "support/desktop_session.hpp"
#include "support/text_app.hpp"
#include "support/typing_texts.hpp"
#include "support/typist.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 120s;

class RealApplications : public ::testing::TestWithParam<TextAppKind> {};

TEST_P(RealApplications, EveryTextArrivesByteForByte) {
  DesktopSession session;
  ASSERT_TRUE(session.failure().empty()) << session.failure();
  const int empty_keycodes = XProbe(session.display()).empty_keycodes();
  TextApp app(GetParam(), session);
  ASSERT_TRUE(app.failure().empty()) << app.failure();
  Typist typist(session.env());

  std::vector<NamedText> texts = script_texts();
  texts.push_back({"2,000 characters, 400 of them not on the keymap", many_distinct_characters(2000, 400)});
  std::string held = app.text();
  for (const NamedText& text : texts) {
    SCOPED_TRACE(text.name);
    ASSERT_TRUE(typist.type(text.text)) << typist.error_output();
    const std::string now = app.wait_for_text(held.size() + text.text.size(), kLimit);
    EXPECT_EQ(now.substr(std::min(held.size(), now.size())), text.text);
    held = now;
  }
  EXPECT_EQ(typist.finish(), 0) << typist.error_output();
  XProbe probe(session.display());
  EXPECT_EQ(probe.empty_keycodes(), empty_keycodes);
  EXPECT_TRUE(probe.recorded_borrowed_keycodes().empty());
}

INSTANTIATE_TEST_SUITE_P(Applications, RealApplications,
                         ::testing::Values(TextAppKind::Gtk3Entry, TextAppKind::Gtk4Entry, TextAppKind::Qt5LineEdit,
                                           TextAppKind::TkText, TextAppKind::VteTerminal, TextAppKind::XTerm,
                                           TextAppKind::ChromiumTextarea),
                         [](const ::testing::TestParamInfo<TextAppKind>& info) { return name_of(info.param); });

}  // namespace
}  // namespace kestro::testing
