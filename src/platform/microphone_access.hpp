#pragma once
// The operating system's microphone authorisation: its status as the system's own integer, and a request
// whose completion the system calls on a thread of its choosing (or, if it drops the request, never).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestro::platform {

// The system's authorisation values; anything else may be reported as well.
inline constexpr std::int64_t kAuthorizationNotDetermined = 0;
inline constexpr std::int64_t kAuthorizationRestricted = 1;
inline constexpr std::int64_t kAuthorizationDenied = 2;
inline constexpr std::int64_t kAuthorizationAuthorized = 3;

class MicrophoneAccess {
 public:
  virtual ~MicrophoneAccess() = default;
  virtual std::int64_t authorization_status() = 0;
  // `completion` receives the granted flag; it may be called more than once, or dropped uncalled.
  virtual void request_access(std::function<void(bool granted)> completion) = 0;
};

// Linux has no microphone permission: always authorised, and a request is answered at once.
std::shared_ptr<MicrophoneAccess> system_microphone_access();

// For tests: a set status; requests are kept until the test answers or drops them.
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
