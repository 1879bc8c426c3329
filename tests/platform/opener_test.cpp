/*
 * Checks that run_and_wait succeeds only when the program exits with status 0, and that any other
 * exit status, a killing signal or a failed launch becomes an error text naming the program. It
 * also checks that each argument reaches the child unchanged, and that the child's standard output
 * ends up on our standard error rather than our standard output.
 */
#include <gtest/gtest.h>

#include "platform/opener.hpp"
#include "support/temp_dir.hpp"

namespace kestro::platform {
namespace {

TEST(RunAndWait, ExitStatusesAndLaunchFailures) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"true", {}, ""},
      {"false", {}, "false exited with exit status: 1"},
      {"sh", {"-c", "exit 3"}, "sh exited with exit status: 3"},
      {"sh", {"-c", "kill -9 $$"}, "sh exited with signal: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto status = run_and_wait(c.program, c.arguments);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.error);
    }
  }
  // No program by this name is on PATH, so it cannot start and there is no status. Only the prefix
  // of the error text is checked.
  auto missing = run_and_wait("kestro-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to launch kestro-no-such-program: ")) << missing.error();
}

TEST(RunAndWait, ArgumentsReachTheProgramVerbatim) {
  testing::TempDir dir;
  const std::string marker = (dir / "injected").string();
  // Spaces, a semicolon, a command substitution and stray quotes would each split this text or
  // create the marker if a shell parsed it.
  const std::string hostile = "a b; touch " + marker + " $(touch " + marker + ") '\"";
  // The child compares its two arguments; a shell in between would split or run them.
  auto status = run_and_wait("sh", {"-c", "[ \"$1\" = \"$2\" ] && [ $# -eq 2 ]", "sh", hostile, hostile});
  EXPECT_TRUE(status) << status.error();
  // The marker is still missing, so neither embedded touch ran.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunAndWait, TheHelpersOutputNeverReachesOurStandardOutput) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto status = run_and_wait("sh", {"-c", "echo from-helper"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(status) << status.error();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "from-helper\n");
}

}  // namespace
}  // namespace kestro::platform
