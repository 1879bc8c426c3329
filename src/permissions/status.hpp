#pragma once
// The answer about one permission, written as a JSON string.

#include <cstdint>
#include <string>

#include "app/json.hpp"

namespace kestro::permissions {

enum class PermissionStatus : std::uint8_t {
  NotDetermined = 0,  // not decided yet; for accessibility: not trusted
  Granted = 1,
  Denied = 2,  // refused, and any authorisation value the system adds later
  Restricted = 3,  // blocked by policy
  Unsupported = 4,  // not available; nothing here produces it
};

// "notDetermined", "granted", "denied", "restricted", "unsupported".
const char* permission_status_text(PermissionStatus status);
Json to_json(PermissionStatus status);

// Accessibility knows only trusted ("granted") or not yet trusted ("notDetermined").
PermissionStatus accessibility_status_from_trust(bool trusted);

}  // namespace kestro::permissions
