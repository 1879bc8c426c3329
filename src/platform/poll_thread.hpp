#pragma once
// A thread that lives in poll(): it waits for descriptors of its own and for its stop, one eventfd that
// becomes readable once and stays so. Its owner stops it by dropping it. The single-instance guard's
// hand-over reader, the settings owner's accept loop and the watch on the owner's files are such threads.
// Header-only: the backend modules use it too.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/result.hpp"

namespace kestro::platform {

class PollThread {
 public:
  // What the body polls beside its own descriptors. It outlives the owner when the thread does.
  class Stop {
   public:
    explicit Stop(int fd) : fd_(fd) {}
    ~Stop() { ::close(fd_); }
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // Readable once the stop was asked for.
    int fd() const { return fd_; }
    bool requested() const { return wait(std::chrono::milliseconds(0)); }
    // Sleeps for `pause` unless the stop comes first; true once it was asked for.
    bool wait(std::chrono::milliseconds pause) const {
      pollfd stop = {fd_, POLLIN, 0};
      return ::poll(&stop, 1, static_cast<int>(pause.count())) > 0;
    }
    void request() const {
      const std::uint64_t one = 1;
      (void)!::write(fd_, &one, sizeof one);
    }

   private:
    int fd_;
  };

  // Runs `body` on a new thread named `name` (15 bytes at most); a body that throws ends with the line
  // "<what> panicked: <reason>". Fails with the system's reason.
  static Result<std::unique_ptr<PollThread>> start(std::string name, std::string what,
                                                   std::function<void(const Stop&)> body) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(std::strerror(errno));
    std::unique_ptr<PollThread> thread(new PollThread(std::make_shared<const Stop>(fd)));
    try {
      thread->thread_ = std::thread([name = std::move(name), what = std::move(what), stop = thread->stop_,
                                     body = std::move(body)] {
        ::pthread_setname_np(::pthread_self(), name.c_str());
        try {
          body(*stop);
        } catch (const std::exception& ex) {
          std::fprintf(stderr, "%s panicked: %s\n", what.c_str(), ex.what());
        } catch (...) {
          std::fprintf(stderr, "%s panicked\n", what.c_str());
        }
      });
    } catch (const std::exception& ex) {
      return fail(ex.what());
    }
    return thread;
  }

  // Asks the body to return and waits until it has. Dropped on its own thread (the body let go of its
  // owner's last reference), it only asks: the body sees the stop as soon as it polls again.
  ~PollThread() {
    stop_->request();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

 private:
  explicit PollThread(std::shared_ptr<const Stop> stop) : stop_(std::move(stop)) {}

  std::shared_ptr<const Stop> stop_;
  std::thread thread_;
};

}  // namespace kestro::platform
