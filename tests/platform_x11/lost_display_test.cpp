// A display that goes away while the key sink is open must not end the process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/sys_mac.hpp"
#include "platform/linux/x11_backend.hpp"
#include "support/own_xvfb.hpp"

namespace kestro::platform::x11 {
namespace {

using testing::OwnXvfb;

// Opens an XTest key sink on its own Xvfb, types once, then stops the server and keeps using the
// sink: posting Shift+Tab must report failure, typing again and dropping the sink must return
// without ending the process, and `create_source` must give null. The stopped display then offers
// no XTest. Without Xvfb the test is skipped, or fails when KESTRO_RIGS is exactly "1".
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

}  // namespace
}  // namespace kestro::platform::x11
