import { useEffect, useLayoutEffect, useRef } from "react";
import { startSettingsSync, type SettingsSyncOptions } from "./settings-sync";

/**
 * Follows the settings while the component is mounted. The latest callbacks are always used; a change
 * of `enabled` or `includeOwn` ends the sync and starts a new one.
 */
export function useSettingsSync(options: SettingsSyncOptions): void {
  const { enabled = true, includeOwn = false } = options;
  const latest = useRef(options);
  useLayoutEffect(() => {
    latest.current = options;
  });
  useEffect(() => {
    if (!enabled) return undefined;
    return startSettingsSync(includeOwn, () => latest.current);
  }, [enabled, includeOwn]);
}
