// The two permission rows of the setup assistant: what each row shows, derived from its step data.
import type { TextKey } from "../i18n/en-US";
import type { AccessibilityData, PermissionData } from "./step-data";

export type PermissionKind = "microphone" | "accessibility";
export type RowState = "granted" | "requesting" | "idle" | "blocked";
export type RowAction = "request" | "openSettings" | "restart";

export interface RowButton {
  label: TextKey;
  action: RowAction;
  disabled?: boolean;
}

export interface RowView {
  state: RowState;
  status: TextKey;
  primary?: RowButton;
  secondary?: RowButton;
}

export const SYSTEM_SETTINGS_PANES: Readonly<Record<PermissionKind, string>> = {
  microphone: "Privacy_Microphone",
  accessibility: "Privacy_Accessibility",
};

/** Keep checking while the answer may still change: no status yet, or neither granted nor unsupported. */
export function shouldPoll(status: string | undefined): boolean {
  return status === undefined || (status !== "granted" && status !== "unsupported");
}

export function microphoneRowState(data: PermissionData, completed: boolean): RowState {
  if (data.requesting) return "requesting";
  if (data.status === undefined) return completed ? "granted" : "idle";
  if (data.status === "granted") return "granted";
  return data.status === "notDetermined" ? "idle" : "blocked";
}

export function accessibilityRowState(data: AccessibilityData, completed: boolean): RowState {
  if (data.requesting) return "requesting";
  if (data.status === undefined) return completed ? "granted" : "idle";
  if (data.status === "granted") return "granted";
  return data.hasPrompted && data.checkedAfterAttempt ? "blocked" : "idle";
}

const OPEN_SETTINGS: RowButton = { label: "common.systemSettings", action: "openSettings" };

export function rowView(kind: PermissionKind, state: RowState): RowView {
  switch (state) {
    case "granted":
      return { state, status: "onboarding.permission.enabled" };
    case "requesting":
      return {
        state,
        status: "onboarding.permission.requesting",
        primary: { label: "common.enable", action: "request", disabled: true },
        secondary: OPEN_SETTINGS,
      };
    case "idle":
      return {
        state,
        status: "onboarding.permission.notYetEnabled",
        primary: { label: "common.enable", action: "request" },
        secondary: OPEN_SETTINGS,
      };
    case "blocked":
      return kind === "microphone"
        ? { state, status: "onboarding.permission.accessDenied", secondary: OPEN_SETTINGS }
        : {
            state,
            status: "onboarding.accessibility.blocked",
            primary: OPEN_SETTINGS,
            secondary: { label: "onboarding.accessibility.restartKestro", action: "restart" },
          };
  }
}

export type PermissionStatuses = Readonly<Record<PermissionKind, string | undefined>>;

/** The permissions granted since the last statuses that were known and not granted. */
export function newlyGranted(previous: PermissionStatuses, current: PermissionStatuses): PermissionKind[] {
  const kinds: PermissionKind[] = ["microphone", "accessibility"];
  return kinds.filter((kind) => previous[kind] !== undefined && previous[kind] !== "granted" && current[kind] === "granted");
}

/** The data after an Accessibility check: the attempt mark is the one passed, else whether we prompted. */
export function accessibilityChecked(data: AccessibilityData, status: string, afterAttempt?: boolean): AccessibilityData {
  const checkedAfterAttempt = status === "granted" ? false : (afterAttempt ?? data.hasPrompted);
  return { ...data, status, checkedAfterAttempt };
}
