#pragma once
// A microphone authorisation for tests: a set status; requests are kept until the test answers or drops them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/microphone_access.hpp"

namespace kestro::platform {

class FakeMicrophoneAccess final : public MicrophoneAccess {
 public:
  explicit FakeMicrophoneAccess(std::int64_t status) : status_(status) {}
  std::int64_t authorization_status() override;
  void request_access(std::function<void(bool granted)> completion) override;

  void set_status(std::int64_t status);
  int requests() const;
  // Calls the oldest pending completion `times` times with `granted`, then forgets it.
  void answer(bool granted, int times = 1);
  // Forgets the oldest pending completion without calling it.
  void drop();

 private:
  std::function<void(bool)> take_oldest();

  mutable std::mutex mutex_;
  std::int64_t status_;
  int requests_ = 0;
  std::vector<std::function<void(bool)>> pending_;
};

}  // namespace kestro::platform
