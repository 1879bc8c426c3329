/*
 * Turns a permission status into its JSON string and maps accessibility trust onto a status.
 */
#include "permissions/status.hpp"

namespace kestro::permissions {

const char* permission_status_text(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::NotDetermined: return "notDetermined";
    case PermissionStatus::Granted: return "granted";
    case PermissionStatus::Denied: return "denied";
    case PermissionStatus::Restricted: return "restricted";
    case PermissionStatus::Unsupported: return "unsupported";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to the enum; it
  // reads as "unsupported".
  return "unsupported";
}

Json to_json(PermissionStatus status) { return Json(permission_status_text(status)); }

PermissionStatus accessibility_status_from_trust(bool trusted) {
  return trusted ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
}

}  // namespace kestro::permissions
