// The hand-over of a restart in place: what one program image writes, the next one reads back whole, and
// any other text is none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/restart_hand_over.hpp"

namespace kestro::platform {
namespace {

TEST(RestartHandOver, ReadsBackWhatWasWritten) {
  const RestartHandOver written{
      {{"main", "kestro-app://localhost/index.html", true},
       {"settings", "kestro-app://localhost/index.html?settingsTab=about&x=\"q\"", false},
       {"status-hud", "", false}},
      {{kCarriedOwnerLock, 7}, {kCarriedInstanceSocket, 12}, {"later-start-0", 14}},
      // A later start's message holds NUL bytes and its arguments need not be UTF-8.
      {{"later-start-0", std::string("/home\0kestro\0kestro://settings/ab", 34)}},
      {std::string("/\0kestro\0\xff\xfe\0", 12), ""}};
  const auto read = parse_hand_over(hand_over_text(written));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, written);
  EXPECT_TRUE(read->shown("main"));
  EXPECT_FALSE(read->shown("settings"));
  EXPECT_FALSE(read->shown("elsewhere"));
  EXPECT_EQ(read->window("settings")->document, "kestro-app://localhost/index.html?settingsTab=about&x=\"q\"");
}

TEST(RestartHandOver, AnyOtherTextIsNone) {
  const char* texts[] = {
      "",
      "not json",
      "[]",
      R"({"windows":[]})",
      R"({"descriptors":{}})",
      R"({"windows":{},"descriptors":{}})",
      R"({"windows":[{"label":"main","document":"x"}],"descriptors":{}})",
      R"({"windows":[{"label":1,"document":"x","shown":true}],"descriptors":{}})",
      R"({"windows":["main"],"descriptors":{}})",
      R"({"windows":[],"descriptors":{"lock":"7"}})",
      R"({"windows":[],"descriptors":{"lock":2}})",
      R"({"windows":[],"descriptors":{"lock":-1}})",
      R"({"windows":[],"descriptors":{"lock":7.5}})",
      R"({"windows":[],"descriptors":{"lock":7,"socket":7}})",
      R"({"windows":[],"descriptors":{"lock":99999999999}})",
      R"({"windows":[],"descriptors":{},"takenStarts":{}})",
      R"({"windows":[],"descriptors":{},"takenStarts":["2f0"]})",
      R"({"windows":[],"descriptors":{},"takenStarts":["2g00"]})",
      R"({"windows":[],"descriptors":{},"takenStarts":[47]})",
      R"({"windows":[],"descriptors":{},"untakenStarts":[{"descriptor":"later-start-0"}]})",
      R"({"windows":[],"descriptors":{},"untakenStarts":[{"descriptor":1,"received":""}]})",
  };
  for (const char* text : texts) EXPECT_FALSE(parse_hand_over(text)) << text;
  EXPECT_TRUE(parse_hand_over(R"({"windows":[],"descriptors":{}})"));
  EXPECT_TRUE(parse_hand_over(R"({"windows":[],"descriptors":{},"untakenStarts":[],"takenStarts":["2f00"]})"));
}

// The entry leaves the environment; a descriptor it names that is not open is dropped, an open one is
// closed on exec again and taken once.
TEST(RestartHandOver, IsTakenOutOfTheEnvironmentWithItsOpenDescriptors) {
  const int open = ::open("/dev/null", O_RDONLY);  // not close-on-exec, as a hand-over leaves it
  ASSERT_GE(open, 3);
  const int closed = ::open("/dev/null", O_RDONLY);
  ::close(closed);
  const RestartHandOver written{{}, {{"open", open}, {"closed", closed}}};
  ::setenv(kRestartHandOverVariable, hand_over_text(written).c_str(), 1);
  auto taken = take_restart_hand_over();
  EXPECT_EQ(std::getenv(kRestartHandOverVariable), nullptr);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->descriptors, (std::map<std::string, int>{{"open", open}}));
  EXPECT_EQ(::fcntl(open, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(taken->take_descriptor("open"), open);
  EXPECT_EQ(taken->take_descriptor("open"), std::nullopt);
  ::close(open);

  ::setenv(kRestartHandOverVariable, "garbage", 1);
  EXPECT_FALSE(take_restart_hand_over());
  EXPECT_EQ(std::getenv(kRestartHandOverVariable), nullptr);
  EXPECT_FALSE(take_restart_hand_over());
}

}  // namespace
}  // namespace kestro::platform
