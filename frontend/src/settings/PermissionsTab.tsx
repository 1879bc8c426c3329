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

/** Opens a privacy pane of the system settings; a failure is only printed. */
export async function openSystemSettingsPane(pane: string): Promise<void> {
  try {
    await getBridge().openExternalUrl(`x-apple.systempreferences:com.apple.preference.security?${pane}`);
  } catch (error) {
    console.error("Failed to open System Settings pane", pane, error);
  }
}

async function runAction(kind: PermissionKind, action: PermissionAction): Promise<void> {
  const bridge = getBridge();
  switch (action) {
    case "requestMicrophone":
      await bridge.invoke("request_microphone");
      return;
    case "promptAccessibilityThenOpenSystemSettings":
      await bridge.invoke("request_accessibility");
      await openSystemSettingsPane(SYSTEM_SETTINGS_PANES.accessibility);
      return;
    case "openSystemSettings":
      await openSystemSettingsPane(SYSTEM_SETTINGS_PANES[kind]);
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
    setState((current) => ({ ...current, running: kind }));
    try {
      await runAction(kind, action);
    } catch (error) {
      console.error(`Failed to update ${kind} permission:`, error);
    }
    setState((current) => ({ ...current, running: null }));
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
          return (
            <SettingsRow
              key={kind}
              row={kind}
              leading={
                <IconTile>
                  <Icon name={kind === "microphone" ? "mic" : "keyboard"} size={18} />
                </IconTile>
              }
              label={t(kind === "microphone" ? "settings.permissions.microphone" : "settings.permissions.accessibility")}
              sub={t(row.detail)}
              control={({ labelId }) => (
                <div className="settings-row-actions">
                  <Badge badge={{ text: t(row.badge), tone: row.tone, dot: false }} />
                  {row.action ? (
                    <button
                      type="button"
                      className={row.tone === "warning" ? "button button-primary" : "button button-secondary"}
                      aria-describedby={labelId}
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
