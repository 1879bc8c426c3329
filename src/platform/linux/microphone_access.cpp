/*
 * Microphone permission here has no gate: status is always authorized, and every request is
 * granted.
 */
#include "platform/microphone_access.hpp"

namespace kestro::platform {
namespace {

class LinuxMicrophoneAccess final : public MicrophoneAccess {
 public:
  std::int64_t authorization_status() override { return kAuthorizationAuthorized; }
  // The completion runs at once, on the caller's thread, before this returns.
  void request_access(std::function<void(bool granted)> completion) override { completion(true); }
};

}  // namespace

std::shared_ptr<MicrophoneAccess> system_microphone_access() { return std::make_shared<LinuxMicrophoneAccess>(); }

}  // namespace kestro::platform
