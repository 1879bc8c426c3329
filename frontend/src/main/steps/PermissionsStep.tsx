// Step 7: the microphone and Accessibility rows, checked at once, on focus and every second until settled.
import { useEffect, useId, useRef, useState } from "react";
import { getBridge } from "../../core/bridge";
import { updateSettings } from "../../core/settings";
import { useMounted } from "../../core/useMounted";
import { useFocusHandOver } from "../../core/useFocusHandOver";
import { useRefreshOnFocus } from "../../core/useRefreshOnFocus";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { Icon } from "../../controls/Icon";
import { IconTile } from "../../controls/ui";
import {
  accessibilityChecked,
  accessibilityRowState,
  microphoneRowState,
  newlyGranted,
  rowView,
  shouldPoll,
  SYSTEM_SETTINGS_PANES,
  type PermissionKind,
  type PermissionStatuses,
  type RowAction,
  type RowButton,
  type RowState,
} from "../permission-rows";
import type { AccessibilityData, PermissionData } from "../step-data";
import { PERMISSIONS_STEP } from "../steps";
import { StepFrame } from "../StepFrame";

const SYSTEM_SETTINGS_URL = "x-apple.systempreferences:com.apple.preference.security?";

async function openSystemSettingsPane(kind: PermissionKind): Promise<void> {
  const pane = SYSTEM_SETTINGS_PANES[kind];
  try {
    await getBridge().openExternalUrl(SYSTEM_SETTINGS_URL + pane);
  } catch (error) {
    console.error("Failed to open System Settings pane", pane, error);
  }
}

async function readStatus(cmd: string, onFailure: string): Promise<string> {
  try {
    return await getBridge().invoke<string>(cmd);
  } catch {
    return onFailure;
  }
}

/** Stores the resume step and relaunches the application, which comes back on this step. */
async function restartIntoPermissions(): Promise<void> {
  try {
    await updateSettings({ general: { onboardingResumeStep: PERMISSIONS_STEP } });
  } catch {
    return;
  }
  getBridge()
    .invoke("restart_kestro")
    .catch(() => {
      // The application stays as it is.
    });
}

function usePermissionRows() {
  const { data, update, navigation, complete } = useAssistant();
  const mounted = useMounted();
  const { microphone, accessibility } = data.permissions;

  const setMicrophone = (change: (row: PermissionData) => PermissionData) =>
    update("permissions", (rows) => ({ ...rows, microphone: change(rows.microphone) }));
  const setAccessibility = (change: (row: AccessibilityData) => AccessibilityData) =>
    update("permissions", (rows) => ({ ...rows, accessibility: change(rows.accessibility) }));

  const checkMicrophone = async () => {
    const status = await readStatus("microphone_status", "unsupported");
    if (mounted()) setMicrophone((row) => ({ ...row, status }));
  };
  const checkAccessibility = async (afterAttempt?: boolean) => {
    const status = await readStatus("accessibility_status", "notDetermined");
    if (mounted()) setAccessibility((row) => accessibilityChecked(row, status, afterAttempt));
  };

  useRefreshOnFocus(() => void checkMicrophone(), { poll: shouldPoll(microphone.status) });
  useRefreshOnFocus(() => void checkAccessibility(), { poll: shouldPoll(accessibility.status) });

  const run: Record<PermissionKind, Record<RowAction, () => Promise<void>>> = {
    microphone: {
      request: async () => {
        setMicrophone((row) => ({ ...row, requesting: true }));
        const status = await readStatus("request_microphone", "unsupported");
        if (mounted()) setMicrophone((row) => ({ ...row, status, requesting: false }));
      },
      openSettings: () => openSystemSettingsPane("microphone"),
      restart: restartIntoPermissions,
    },
    accessibility: {
      request: async () => {
        setAccessibility((row) => ({ ...row, requesting: true, hasPrompted: true, checkedAfterAttempt: false }));
        const status = await readStatus("request_accessibility", "notDetermined");
        if (mounted()) setAccessibility((row) => ({ ...row, status, requesting: false }));
      },
      openSettings: async () => {
        setAccessibility((row) => ({ ...row, hasPrompted: true, checkedAfterAttempt: false }));
        await openSystemSettingsPane("accessibility");
        if (mounted()) await checkAccessibility(true);
      },
      restart: restartIntoPermissions,
    },
  };

  const completed = navigation.completed.has(PERMISSIONS_STEP);
  const states: Record<PermissionKind, RowState> = {
    microphone: microphoneRowState(microphone, completed),
    accessibility: accessibilityRowState(accessibility, completed),
  };
  const bothGranted = microphone.status === "granted" && accessibility.status === "granted";
  useEffect(() => {
    if (bothGranted) complete(PERMISSIONS_STEP);
  }, [bothGranted, complete]);

  const statuses = { microphone: microphone.status, accessibility: accessibility.status };
  const requests = { microphone: microphone.requesting, accessibility: accessibility.requesting };
  return { states, statuses, requests, run, canContinue: states.microphone === "granted" && states.accessibility === "granted" };
}

const ROW_TITLES: Readonly<Record<PermissionKind, "onboarding.microphone.rowTitle" | "onboarding.accessibility.rowTitle">> = {
  microphone: "onboarding.microphone.rowTitle",
  accessibility: "onboarding.accessibility.rowTitle",
};
const KINDS: readonly PermissionKind[] = ["microphone", "accessibility"];

/**
 * What the step's status region says: each request as it starts, and what a check or request has just
 * granted; the last text stays. A request that ends without a grant empties it, so that the next one is
 * heard again.
 */
function usePermissionAnnouncement(statuses: PermissionStatuses, requests: Readonly<Record<PermissionKind, boolean>>): string {
  const { t } = useI18n();
  const previous = useRef({ statuses, requests });
  const [said, setSaid] = useState("");
  useEffect(() => {
    const before = previous.current;
    previous.current = { statuses, requests };
    const named = (key: "onboarding.permissions.live.granted" | "onboarding.permissions.live.requesting", kinds: PermissionKind[]) =>
      kinds.map((kind) => t(key, { permission: t(ROW_TITLES[kind]) })).join(" ");
    const granted = newlyGranted(before.statuses, statuses);
    const started = KINDS.filter((kind) => requests[kind] && !before.requests[kind]);
    const ended = KINDS.filter((kind) => !requests[kind] && before.requests[kind]);
    if (granted.length > 0) setSaid(named("onboarding.permissions.live.granted", granted));
    else if (started.length > 0) setSaid(named("onboarding.permissions.live.requesting", started));
    else if (ended.length > 0) setSaid("");
  }, [statuses.microphone, statuses.accessibility, requests.microphone, requests.accessibility]);
  return said;
}

export function PermissionsStep() {
  const { t } = useI18n();
  const { states, statuses, requests, run, canContinue } = usePermissionRows();
  const announcement = usePermissionAnnouncement(statuses, requests);
  const id = useId();
  const { ref: rows, focusProps } = useFocusHandOver<HTMLDivElement>();
  const button = (kind: PermissionKind, row: RowButton | undefined, className: string) =>
    row && (
      <button
        type="button"
        className={`button button-${className}`}
        disabled={row.disabled}
        aria-label={row.label === "common.enable" ? t("onboarding.permissions.enableNamed", { permission: t(ROW_TITLES[kind]) }) : undefined}
        onClick={() => void run[kind][row.action]()}
      >
        {t(row.label)}
      </button>
    );
  return (
    <StepFrame title={t("onboarding.permissions.title")} body={t("onboarding.permissions.body")} canContinue={canContinue}>
      <div className="card-list" ref={rows} {...focusProps}>
        {KINDS.map((kind) => {
          const view = rowView(kind, states[kind]);
          const title = ROW_TITLES[kind];
          const titleId = `${id}-${kind}-title`;
          const statusId = `${id}-${kind}-status`;
          return (
            <div key={kind} className="card" data-permission={kind} data-state={view.state} data-focus-part={kind}>
              <IconTile>
                <Icon name={kind === "microphone" ? "mic" : "accessibility"} size={18} />
              </IconTile>
              {/* Where the focus goes when the row's Enable turns off or away: it reads as the row. */}
              <div className="card-text" role="group" aria-labelledby={titleId} aria-describedby={statusId} data-focus-status tabIndex={-1}>
                <span className="card-title" id={titleId}>
                  {t(title)}
                </span>
                <span className="card-sub" id={statusId} data-tone={view.state === "granted" ? "success" : undefined}>
                  {t(view.status)}
                </span>
              </div>
              <div className="card-actions">
                {view.state === "granted" ? (
                  <span className="badge" data-tone="success">
                    {t("settings.permissions.granted")}
                  </span>
                ) : (
                  <>
                    {button(kind, view.primary, "primary")}
                    {button(kind, view.secondary, "secondary")}
                  </>
                )}
              </div>
            </div>
          );
        })}
      </div>
      <p className="visually-hidden" role="status" aria-live="polite" data-live="permissions">
        {announcement}
      </p>
    </StepFrame>
  );
}
