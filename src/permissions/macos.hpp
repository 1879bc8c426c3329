#pragma once
// The permission calls: how the system's answers map to `PermissionStatus`, and the request of the
// microphone, whose completion the system may call late, twice or never.

#include <cstdint>
#include <functional>
#include <memory>

#include "permissions/status.hpp"
#include "platform/accessibility.hpp"
#include "platform/microphone_access.hpp"

namespace kestro::permissions {

// What the permission operations need of the platform.
struct PermissionCalls {
  std::shared_ptr<platform::MicrophoneAccess> microphone;
  platform::Accessibility* accessibility = nullptr;  // lives as long as the process
};

// This desktop session's answers.
PermissionCalls system_permission_calls();

namespace macos {

// 0 notDetermined, 1 restricted, 2 denied, 3 granted; anything else denied.
PermissionStatus status_from_authorization(std::int64_t value);

PermissionStatus microphone_status(platform::MicrophoneAccess& microphone);

// Asks for the microphone and calls `done` (on the thread of the system's answer) with the status read
// after it, not with the answer's own flag. `done` runs exactly once: also when the system calls its
// completion twice, and when it drops the request without answering.
void request_microphone(std::shared_ptr<platform::MicrophoneAccess> microphone,
                        std::function<void(PermissionStatus)> done);

bool accessibility_trusted(const PermissionCalls& calls);
void prompt_accessibility(const PermissionCalls& calls);
// Prompts, then answers whether the process is trusted now.
bool request_accessibility(const PermissionCalls& calls);

}  // namespace macos
}  // namespace kestro::permissions
