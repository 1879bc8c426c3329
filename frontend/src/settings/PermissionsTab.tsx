// The Permissions tab: the microphone and Accessibility statuses, read on focus and polled while one
// still needs the user, with the action each status offers. Reads that answer after the tab went away
// are dropped; the last statuses stay in the page.
import { useState, type Dispatch, type SetStateAction } from "react";
import { getBridge } from "../core/bridge";
import { useRefreshOnFocus } from "../core/useRefreshOnFocus";
import { useMounted } from "../core/useMounted";
import { Icon } from "../controls/Icon";
import { Badge, IconTile } from "../controls/ui";
import { useI18n } from "../i18n/I18nProvider";
import {
  permissionRow,
  permissionsNeedPolling,
  permissionStatus,
  SYSTEM_SETTINGS_PANES,
  type PermissionAction,
  type PermissionKind,
  type PermissionStatus,
} from "./permissions";
import { SettingsGroup, SettingsRow } from "./rows";

export interface PermissionsState {
  microphone?: PermissionStatus;
  accessibility?: PermissionStatus;
  running: PermissionKind | null;
  checkingNow: boolean;
  /** The rows whose last action could not open the system's settings. */
  unopened?: Partial<Record<PermissionKind, boolean>>;
}

export interface PermissionsStore {
  state: PermissionsState;
  setState: Dispatch<SetStateAction<PermissionsState>>;
}

export function usePermissionsStore(): PermissionsStore {
  const [state, setState] = useState<PermissionsState>({ running: null, checkingNow: false });
  return { state, setState };
}

const STATUS_COMMANDS: Record<PermissionKind, string> = {
  microphone: "microphone_status",
  accessibility: "accessibility_status",
};

const KINDS: readonly PermissionKind[] = ["microphone", "accessibility"];

async function readStatus(kind: PermissionKind): Promise<PermissionStatus> {
  try {
    return permissionStatus(await getBridge().invoke(STATUS_COMMANDS[kind]));
  } catch (error) {
    console.error(`Failed to read ${kind} permission status:`, error);
    return "unsupported";
  }
}

/**
 * Opens a privacy pane of the system settings; a failure is printed and answered with false (a desktop
 * without a settings panel has nothing to open).
 */
export async function openSystemSettingsPane(pane: string): Promise<boolean> {
  try {
    await getBridge().openExternalUrl(`x-apple.systempreferences:com.apple.preference.security?${pane}`);
    return true;
  } catch (error) {
    console.error("Failed to open System Settings pane", pane, error);
    return false;
  }
}

/** Runs a row's action; false when it had to open the system's settings and could not. */
async function runAction(kind: PermissionKind, action: PermissionAction): Promise<boolean> {
  const bridge = getBridge();
  switch (action) {
    case "requestMicrophone":
      await bridge.invoke("request_microphone");
      return true;
    case "promptAccessibilityThenOpenSystemSettings":
      await bridge.invoke("request_accessibility");
      return openSystemSettingsPane(SYSTEM_SETTINGS_PANES.accessibility);
    case "openSystemSettings":
      return openSystemSettingsPane(SYSTEM_SETTINGS_PANES[kind]);
  }
}

export function PermissionsTab({ store }: { store: PermissionsStore }) {
  const { t } = useI18n();
  const { state, setState } = store;
  const shown = useMounted();

  const check = async () => {
    const [microphone, accessibility] = await Promise.all(KINDS.map(readStatus));
    if (shown()) setState((current) => ({ ...current, microphone, accessibility }));
  };

  useRefreshOnFocus(() => void check(), { poll: permissionsNeedPolling([state.microphone, state.accessibility]) });

  const act = async (kind: PermissionKind, action: PermissionAction) => {
    setState((current) => ({ ...current, running: kind, unopened: { ...current.unopened, [kind]: false } }));
    let opened = true;
    try {
      opened = await runAction(kind, action);
    } catch (error) {
      console.error(`Failed to update ${kind} permission:`, error);
    }
    setState((current) => ({ ...current, running: null, unopened: { ...current.unopened, [kind]: !opened } }));
    await check();
  };

  const checkNow = async () => {
    setState((current) => ({ ...current, checkingNow: true }));
    await check();
    setState((current) => ({ ...current, checkingNow: false }));
  };

  return (
    <div className="settings-tab" data-tab="permissions">
      <SettingsGroup heading={t("settings.permissions.requiredAccess")}>
        {KINDS.map((kind) => {
          const row = permissionRow(kind, state[kind]);
          const running = state.running === kind;
          const label = t(kind === "microphone" ? "settings.permissions.microphone" : "settings.permissions.accessibility");
          return (
            <SettingsRow
              key={kind}
              row={kind}
              leading={
                <IconTile>
                  <Icon name={kind === "microphone" ? "mic" : "keyboard"} size={18} />
                </IconTile>
              }
              label={label}
              sub={t(row.detail)}
              note={state.unopened?.[kind] ? t("settings.permissions.openUnavailable") : null}
              control={() => (
                <div className="settings-row-actions">
                  <Badge badge={{ text: t(row.badge), tone: row.tone, dot: false }} />
                  {row.action ? (
                    <button
                      type="button"
                      className={row.tone === "warning" ? "button button-primary" : "button button-secondary"}
                      aria-label={running ? undefined : t("settings.permissions.openNamed", { permission: label })}
                      disabled={running}
                      onClick={() => void act(kind, row.action!)}
                    >
                      {running ? t("common.working") : t("settings.permissions.open")}
                    </button>
                  ) : null}
                </div>
              )}
            />
          );
        })}
      </SettingsGroup>
      <SettingsGroup heading={t("settings.permissions.statusCheck")}>
        <SettingsRow
          row="recheck"
          label={t("settings.permissions.recheckPermissions")}
          sub={t("settings.permissions.recheckDetail")}
          control={() => (
            <button type="button" className="button button-secondary" disabled={state.checkingNow} onClick={() => void checkNow()}>
              {state.checkingNow ? t("common.checking") : t("settings.permissions.checkNow")}
            </button>
          )}
        />
      </SettingsGroup>
    </div>
  );
}
