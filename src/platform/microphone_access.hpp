#pragma once
// The operating system's microphone authorisation: its status as the system's own integer, and a request
// whose completion the system calls on a thread of its choosing (or, if it drops the request, never).

#include <cstdint>
#include <functional>
#include <memory>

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

}  // namespace kestro::platform
