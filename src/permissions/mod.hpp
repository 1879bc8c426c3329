#pragma once
// The microphone and accessibility permissions as the pages, the headless host and the settings owner
// see them. None of these operations fails.

#include <functional>
#include <future>

#include "permissions/macos.hpp"
#include "permissions/status.hpp"

namespace kestro::permissions {

PermissionStatus microphone_status(const PermissionCalls& calls);

// Answers after the system has answered the request (at once when the user decided before); `done` runs
// exactly once, on the thread of the system's answer.
void request_microphone(const PermissionCalls& calls, std::function<void(PermissionStatus)> done);
// The same, as a future, for callers that wait on a thread of their own.
std::future<PermissionStatus> request_microphone(const PermissionCalls& calls);

// The bodies of "accessibility_status" and "request_accessibility": "granted" when trusted, else
// "notDetermined".
PermissionStatus accessibility_status(const PermissionCalls& calls);
PermissionStatus request_accessibility(const PermissionCalls& calls);

}  // namespace kestro::permissions
