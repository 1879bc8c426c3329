/*
 * Forwards the permission operations to the macOS layer; the future form wraps the callback
 * request in a promise, and accessibility answers turn a trust flag into a status.
 */
#include "permissions/mod.hpp"

#include <memory>

namespace kestro::permissions {

PermissionStatus microphone_status(const PermissionCalls& calls) {
  return macos::microphone_status(*calls.microphone);
}

void request_microphone(const PermissionCalls& calls, std::function<void(PermissionStatus)> done) {
  macos::request_microphone(calls.microphone, std::move(done));
}

std::future<PermissionStatus> request_microphone(const PermissionCalls& calls) {
  // Shared into the callback so the promise outlives this call until the system answers; the
  // callback runs exactly once, so set_value is never called twice.
  auto promise = std::make_shared<std::promise<PermissionStatus>>();
  auto answer = promise->get_future();
  request_microphone(calls, [promise](PermissionStatus status) { promise->set_value(status); });
  return answer;
}

PermissionStatus accessibility_status(const PermissionCalls& calls) {
  return accessibility_status_from_trust(macos::accessibility_trusted(calls));
}

PermissionStatus request_accessibility(const PermissionCalls& calls) {
  return accessibility_status_from_trust(macos::request_accessibility(calls));
}

}  // namespace kestro::permissions
