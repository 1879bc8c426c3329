// The settings window's tabs, the tab the window opens with, and keyboard moves in the tab row.
import type { TextKey } from "../i18n/en-US";
import type { IconName } from "../controls/Icon";

export const TABS = ["general", "dictation", "features", "permissions", "about"] as const;
export type TabId = (typeof TABS)[number];

export const TAB_LABELS: Record<TabId, TextKey> = {
  general: "settings.tabs.general",
  dictation: "settings.tabs.dictation",
  features: "settings.tabs.features",
  permissions: "settings.tabs.permissions",
  about: "settings.tabs.about",
};

export const TAB_ICONS: Record<TabId, IconName> = {
  general: "gear",
  dictation: "mic",
  features: "sparkles",
  permissions: "shield",
  about: "info",
};

/** Only a text that names a tab is one (a number, or any other value, is not). */
export function isTabId(value: unknown): value is TabId {
  return typeof value === "string" && (TABS as readonly string[]).includes(value);
}

/** The `settingsTab` query's tab, else "general". */
export function initialTab(search: string): TabId {
  const wanted = new URLSearchParams(search).get("settingsTab");
  return isTabId(wanted) ? wanted : "general";
}

/** The tab a key selects from `current` (arrows wrap around; Home and End); none for other keys. */
export function tabForKey(current: TabId, key: string): TabId | null {
  const index = TABS.indexOf(current);
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return TABS[(index + 1) % TABS.length]!;
    case "ArrowLeft":
    case "ArrowUp":
      return TABS[(index + TABS.length - 1) % TABS.length]!;
    case "Home":
      return TABS[0];
    case "End":
      return TABS[TABS.length - 1]!;
    default:
      return null;
  }
}
