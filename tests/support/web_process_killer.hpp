#pragma once
// A killer of an application's web processes, for the tests of what the application does when the
// process that draws its pages keeps ending.

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace kestro::testing {

// Kills the web processes under `application` until stopped: each once it has told WebKit who it is
// (looked for every 20 ms), or each as soon as it is seen (every 5 ms), which is mostly while it starts,
// before it has.
class WebProcessKiller {
 public:
  enum class Kill { OnceStarted, AsSoonAsSeen };
  WebProcessKiller(pid_t application, Kill when);
  ~WebProcessKiller();
  WebProcessKiller(const WebProcessKiller&) = delete;
  WebProcessKiller& operator=(const WebProcessKiller&) = delete;

  void stop();
  int kills() const { return kills_; }

 private:
  void kill_until_stopped(pid_t application, Kill when);

  std::atomic<bool> stop_{false};
  std::atomic<int> kills_{0};
  std::thread thread_;
};

}  // namespace kestro::testing
