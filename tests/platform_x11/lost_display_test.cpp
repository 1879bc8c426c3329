// A display that goes away while the key sink is open must not end the process.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/sys_mac.hpp"
#include "platform/linux/xtest_key_sink.hpp"

extern char** environ;

namespace kestro::platform::x11 {
namespace {

// An Xvfb of this test alone (the shared one must stay up): its display name, or empty.
class OwnXvfb {
 public:
  OwnXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-noreset"), nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // Xvfb writes the display number and a line break once it accepts connections; the pipe stays open
    // while it runs, since a failed write there ends it.
    display_fd_ = fds[0];
    std::string number;
    char c = 0;
    while (::read(display_fd_, &c, 1) == 1 && c != '\n') number += c;
    if (!number.empty()) name_ = ":" + number;
  }
  ~OwnXvfb() { stop(); }

  const std::string& name() const { return name_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ::close(display_fd_);
  }

 private:
  pid_t pid_ = -1;
  int display_fd_ = -1;
  std::string name_;
};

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
