// The settings record as the pages see it, and the wrappers of the commands that read and write it.
import { getBridge } from "./bridge";

export interface Settings {
  schemaVersion?: number;
  general?: {
    launchAtLogin?: boolean;
    showStatusOverlay?: boolean;
    appearance?: string;
    interfaceLanguage?: string;
    updateChannel?: string;
    autoCheckUpdates?: boolean;
    autoDownloadUpdates?: boolean;
    onboardingCompleted?: boolean;
    onboardingLanguageSelected?: boolean;
    onboardingResumeStep?: number | null;
    [key: string]: unknown;
  };
  dictation?: {
    shortcut?: { enabled?: boolean; accelerator?: string | null; [key: string]: unknown };
    language?: string;
    inputDeviceId?: string | null;
    activeModelId?: string | null;
    [key: string]: unknown;
  };
  features?: {
    afterDictationKey?: {
      enabled?: boolean;
      selectedKey?: string;
      customKey?: string | null;
      [key: string]: unknown;
    };
    [key: string]: unknown;
  };
  [key: string]: unknown;
}

/** The payload of `settings-changed`. */
export interface SettingsChanged {
  settings: Settings;
  origin: string;
}

/** A JSON merge patch of the settings: only the keys that change; null removes a key. */
export type SettingsPatch = { [key: string]: unknown };

export function getSettings(): Promise<Settings> {
  return getBridge().invoke<Settings>("get_settings");
}

export function updateSettings(patch: SettingsPatch): Promise<Settings> {
  return getBridge().invoke<Settings>("update_settings", { patch });
}

export function openSettingsWindow(): Promise<void> {
  return getBridge().invoke<null>("open_settings_window").then(() => undefined);
}
