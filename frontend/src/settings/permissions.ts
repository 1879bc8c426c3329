// The permissions tab's rows: what each status shows and which action its button runs.
import type { TextKey } from "../i18n/en-US";
import type { BadgeTone } from "../controls/model-rows";

export type PermissionKind = "microphone" | "accessibility";
export type PermissionStatus = "notDetermined" | "granted" | "denied" | "restricted" | "unsupported";
export type PermissionAction = "requestMicrophone" | "openSystemSettings" | "promptAccessibilityThenOpenSystemSettings";

export const SYSTEM_SETTINGS_PANES: Record<PermissionKind, string> = {
  microphone: "Privacy_Microphone",
  accessibility: "Privacy_Accessibility",
};

export interface PermissionRowView {
  badge: TextKey;
  tone: BadgeTone;
  detail: TextKey;
  action: PermissionAction | null;
}

const STATUSES: ReadonlySet<string> = new Set(["notDetermined", "granted", "denied", "restricted", "unsupported"]);

/** An answer that is no permission status reads as "unsupported", as a failed read does. */
export function permissionStatus(value: unknown): PermissionStatus {
  return typeof value === "string" && STATUSES.has(value) ? (value as PermissionStatus) : "unsupported";
}

const CHECKING: PermissionRowView = {
  badge: "common.checking",
  tone: "neutral",
  detail: "settings.permissions.checkingDetail",
  action: null,
};

export function permissionRow(kind: PermissionKind, status: PermissionStatus | undefined): PermissionRowView {
  if (status === undefined) return CHECKING;
  if (kind === "microphone") {
    switch (status) {
      case "granted":
        return { badge: "settings.permissions.granted", tone: "success", detail: "settings.permissions.microphoneAllowedDetail", action: "openSystemSettings" };
      case "notDetermined":
        return { badge: "settings.permissions.required", tone: "warning", detail: "settings.permissions.microphoneNotRequestedDetail", action: "requestMicrophone" };
      case "denied":
        return { badge: "settings.permissions.denied", tone: "error", detail: "settings.permissions.microphoneDeniedDetail", action: "openSystemSettings" };
      case "restricted":
        return { badge: "settings.permissions.restricted", tone: "error", detail: "settings.permissions.microphoneRestrictedDetail", action: "openSystemSettings" };
      case "unsupported":
        return { badge: "common.unavailable", tone: "neutral", detail: "settings.permissions.microphoneUnsupportedDetail", action: null };
    }
  }
  switch (status) {
    case "granted":
      return { badge: "settings.permissions.granted", tone: "success", detail: "settings.permissions.accessibilityAllowedDetail", action: "openSystemSettings" };
    case "unsupported":
      return { badge: "common.unavailable", tone: "neutral", detail: "settings.permissions.accessibilityUnsupportedDetail", action: null };
    default:
      return {
        badge: "settings.permissions.required",
        tone: "warning",
        detail: "settings.permissions.accessibilityNeedsDetail",
        action: "promptAccessibilityThenOpenSystemSettings",
      };
  }
}

/** Polling goes on while a status is unknown, or neither granted nor unsupported. */
export function permissionsNeedPolling(statuses: readonly (PermissionStatus | undefined)[]): boolean {
  return statuses.some((status) => status === undefined || (status !== "granted" && status !== "unsupported"));
}
