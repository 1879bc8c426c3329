// The About tab's view of the updater: made from each `UpdateCheck`, it gives the status line and the
// main button.
import type { TextKey } from "../i18n/en-US";
import type { Translate } from "../controls/translate";

export interface UpdateCheck {
  currentVersion?: string | null;
  status: string;
  availableVersion?: string | null;
  notes?: string | null;
}

/** A version of none reads "newer version". An error carries its text, or the key of one. */
export type UpdaterView =
  | { kind: "idle" | "checking" | "installing" | "up-to-date" | "not-configured" }
  | { kind: "available" | "ready"; version: string | null; notes: string | null }
  | { kind: "downloading"; version: string | null }
  | { kind: "error"; message: string }
  | { kind: "error"; messageKey: TextKey };

/** What the view shows when the updater reports an error without a message. */
export const UPDATE_FAILED = "Update failed";

export function updaterView(check: UpdateCheck): UpdaterView {
  const version = check.availableVersion ?? null;
  switch (check.status) {
    case "checking":
    case "installing":
    case "up-to-date":
    case "not-configured":
      return { kind: check.status };
    case "available":
    case "ready":
      return { kind: check.status, version, notes: check.notes ?? null };
    case "downloading":
      return { kind: "downloading", version };
    case "error":
      return { kind: "error", message: check.notes || UPDATE_FAILED };
    default:
      return { kind: "idle" };
  }
}

export function updaterStatusLine(t: Translate, view: UpdaterView): string | null {
  const versionText = (version: string | null) => version ?? t("settings.updater.newerVersion");
  switch (view.kind) {
    case "idle":
      return null;
    case "checking":
      return t("settings.updater.checking");
    case "available":
      return t("settings.updater.available", { version: versionText(view.version) });
    case "downloading":
      return t("settings.updater.downloading", { version: versionText(view.version) });
    case "ready":
      return t("settings.updater.ready", { version: versionText(view.version) });
    case "up-to-date":
      return t("settings.updater.upToDate");
    case "not-configured":
      return t("settings.updater.notConfigured");
    case "installing":
      return t("settings.updater.installing");
    case "error":
      return "messageKey" in view ? t(view.messageKey) : view.message;
  }
}

export type UpdaterAction = "check" | "download" | "restart";

export function updaterButton(view: UpdaterView): { action: UpdaterAction; label: TextKey; disabled: boolean } {
  const disabled = view.kind === "checking" || view.kind === "downloading" || view.kind === "installing";
  if (view.kind === "ready") return { action: "restart", label: "settings.about.restartToUpdate", disabled };
  if (view.kind === "available") return { action: "download", label: "settings.about.downloadUpdate", disabled };
  return { action: "check", label: "settings.about.checkUpdates", disabled };
}
