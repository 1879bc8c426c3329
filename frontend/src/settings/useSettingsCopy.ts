// The settings page's one copy of the settings: the initial read, every change announced by another
// window, and the result of every successful write of this page. A failed write changes nothing.
import { useCallback, useRef, useState } from "react";
import { updateSettings, type Settings, type SettingsPatch } from "../core/settings";
import { useSettingsSync } from "../core/useSettingsSync";

export interface SettingsCopy {
  settings: Settings | undefined;
  loadFailed: boolean;
  /** Writes a patch; the stored settings it answers become the copy. Rejects with the command's error. */
  write: (patch: SettingsPatch) => Promise<Settings>;
  /** Shows a copy at once (the model selection does before it writes). */
  replace: (settings: Settings) => void;
  /** The copy as it is now, also between renders. */
  current: () => Settings | undefined;
}

export function useSettingsCopy(): SettingsCopy {
  const [settings, setSettings] = useState<Settings | undefined>(undefined);
  const [loadFailed, setLoadFailed] = useState(false);
  const latest = useRef<Settings | undefined>(undefined);

  const replace = useCallback((next: Settings) => {
    latest.current = next;
    setSettings(next);
  }, []);

  useSettingsSync({
    onSnapshot: (next) => {
      setLoadFailed(false);
      replace(next);
    },
    onError: (error, phase) => {
      if (phase === "load") setLoadFailed(true);
      else console.error("Failed to follow settings changes:", error);
    },
  });

  const write = useCallback(
    async (patch: SettingsPatch) => {
      const stored = await updateSettings(patch);
      replace(stored);
      return stored;
    },
    [replace],
  );

  return { settings, loadFailed, write, replace, current: useCallback(() => latest.current, []) };
}
