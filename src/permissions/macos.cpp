#include "permissions/macos.hpp"

#include <mutex>
#include <optional>

namespace kestro::permissions::macos {
namespace {

// The sending end of a one-shot signal. The completion handed to the system holds the only reference:
// its first call sends, later calls find nothing, and dropping it unsent ends the wait as well.
class OneShot {
 public:
  explicit OneShot(std::function<void()> receiver) : receiver_(std::move(receiver)) {}
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() { send(); }

  void send() {
    std::optional<std::function<void()>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(receiver_);
    }
    if (taken && *taken) (*taken)();
  }

 private:
  std::mutex mutex_;
  std::optional<std::function<void()>> receiver_;
};

}  // namespace

PermissionStatus status_from_authorization(std::int64_t value) {
  switch (value) {
    case platform::kAuthorizationNotDetermined: return PermissionStatus::NotDetermined;
    case platform::kAuthorizationRestricted: return PermissionStatus::Restricted;
    case platform::kAuthorizationDenied: return PermissionStatus::Denied;
    case platform::kAuthorizationAuthorized: return PermissionStatus::Granted;
    default: return PermissionStatus::Denied;
  }
}

PermissionStatus microphone_status(platform::MicrophoneAccess& microphone) {
  return status_from_authorization(microphone.authorization_status());
}

void request_microphone(std::shared_ptr<platform::MicrophoneAccess> microphone,
                        std::function<void(PermissionStatus)> done) {
  platform::MicrophoneAccess& access = *microphone;
  auto sender = std::make_shared<OneShot>([microphone, done = std::move(done)] {
    try {
      done(microphone_status(*microphone));
    } catch (...) {
      // The caller's continuation must not take the system's callback thread down.
    }
  });
  // The granted flag is ignored: the status is read again once the system has answered.
  access.request_access([sender = std::move(sender)](bool) { sender->send(); });
}

bool accessibility_trusted(const PermissionCalls& calls) { return calls.accessibility->is_process_trusted(); }

void prompt_accessibility(const PermissionCalls& calls) { calls.accessibility->prompt_for_trust(); }

bool request_accessibility(const PermissionCalls& calls) {
  prompt_accessibility(calls);
  return accessibility_trusted(calls);
}

}  // namespace kestro::permissions::macos

namespace kestro::permissions {

PermissionCalls system_permission_calls() {
  return {platform::system_microphone_access(), &platform::system_accessibility()};
}

}  // namespace kestro::permissions
