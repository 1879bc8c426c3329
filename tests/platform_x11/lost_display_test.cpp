// A display that goes away while the key sink is open must not end the process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/sys_mac.hpp"
#include "platform/linux/x11_backend.hpp"
#include "support/own_xvfb.hpp"

namespace kestro::platform::x11 {
namespace {

using testing::OwnXvfb;

TEST(LostDisplay, SinkStopsMakingSourcesInsteadOfEndingTheProcess) {
  OwnXvfb xvfb;
  if (xvfb.name().empty()) {
    const char* rigs = std::getenv("KESTRO_RIGS");
    if (rigs && std::string(rigs) == "1") FAIL() << "cannot start Xvfb";
    GTEST_SKIP() << "no Xvfb";
  }
  std::unique_ptr<KeySink> sink = open_xtest_key_sink(xvfb.name());
  ASSERT_NE(sink, nullptr) << xvfb.name();
  engine::sys_mac::insert_unicode(*sink, "before \xC3\xB6");
  xvfb.stop();
  EXPECT_FALSE(engine::sys_mac::post_final_key(*sink, engine::NamedFinalKey::ShiftTab));
  engine::sys_mac::insert_unicode(*sink, "after");
  EXPECT_EQ(sink->create_source(), nullptr);
  sink.reset();
  EXPECT_FALSE(display_offers_xtest(xvfb.name()));
}

// Tests that start servers of their own run side by side: a number whose server a test has stopped, and
// whose loss it may still be looking at, goes to no other server until that test lets it go.
TEST(LostDisplay, AStoppedPrivateDisplayKeepsItsNumberUntilItsOwnerEnds) {
  auto first = std::make_unique<OwnXvfb>();
  if (first->name().empty()) {
    const char* rigs = std::getenv("KESTRO_RIGS");
    if (rigs && std::string(rigs) == "1") FAIL() << "cannot start Xvfb";
    GTEST_SKIP() << "no Xvfb";
  }
  const std::string lost = first->name();
  first->stop();
  EXPECT_FALSE(display_offers_xtest(lost));
  std::vector<std::unique_ptr<OwnXvfb>> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(std::make_unique<OwnXvfb>());
    ASSERT_FALSE(others.back()->name().empty());
    EXPECT_NE(others.back()->name(), lost);
  }
  EXPECT_FALSE(display_offers_xtest(lost)) << "still lost while its owner lives";
  EXPECT_TRUE(display_offers_xtest(others.front()->name()));
}

}  // namespace
}  // namespace kestro::platform::x11
