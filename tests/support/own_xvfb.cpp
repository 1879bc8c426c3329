#include "support/own_xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestro::testing {

OwnXvfb::OwnXvfb() {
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

OwnXvfb::~OwnXvfb() { stop(); }

void OwnXvfb::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  ::close(display_fd_);
  display_fd_ = -1;
}

}  // namespace kestro::testing
