// The settings window's page: a row of tabs over one panel. The settings copy, the model status and
// downloads and the select-tab listener live as long as the page; each tab's own work runs while it shows.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { getBridge } from "../core/bridge";
import { useNativeEvents } from "../core/useNativeEvents";
import { Icon } from "../controls/Icon";
import { useSmartTurnState } from "../controls/useSmartTurn";
import { useSpeechModels } from "../controls/useSpeechModels";
import { useI18n } from "../i18n/I18nProvider";
import { AboutTab, useAboutStore } from "./AboutTab";
import { DictationTab } from "./DictationTab";
import { FeaturesTab } from "./FeaturesTab";
import { GeneralTab } from "./GeneralTab";
import { PermissionsTab, usePermissionsStore } from "./PermissionsTab";
import { initialTab, isTabId, TAB_ICONS, TAB_LABELS, TABS, tabForKey, type TabId } from "./settings-tabs";
import { useDeviceStore } from "./useInputDevices";
import { useSettingsCopy } from "./useSettingsCopy";
import "./settings.css";

/**
 * Escape closes the window (the shell hides it). A recording takes Escape first, in the capture phase.
 * The key is marked as used: the web view hands a key the page leaves back to its window, which is
 * hidden by then and drops it, and the view would then keep the next key from the page.
 */
function useEscapeCloses(): void {
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      getBridge()
        .closeCurrentWindow()
        .catch((error: unknown) => console.error("Failed to close the settings window:", error));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

function startDrag(event: PointerEvent<HTMLDivElement>): void {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  getBridge()
    .startDragging()
    .catch((error: unknown) => console.error("Failed to drag the settings window:", error));
}

export function SettingsPage() {
  const { t } = useI18n();
  const [tab, setTab] = useState<TabId>(() => initialTab(window.location.search));
  const copy = useSettingsCopy();
  const models = useSpeechModels();
  const smartTurn = useSmartTurnState();
  const devices = useDeviceStore();
  const permissions = usePermissionsStore();
  const about = useAboutStore();
  const tabButtons = useRef(new Map<TabId, HTMLButtonElement>());
  // The window opens, or is asked for a tab, with the focus on the selected tab: a screen reader starts
  // there, and a panel that is replaced takes no focus with it.
  const [tabFocusRequests, requestTabFocus] = useState(0);
  useEffect(() => {
    tabButtons.current.get(tab)?.focus();
  }, [tabFocusRequests]);

  useEscapeCloses();
  useNativeEvents({
    "settings://select-tab": (payload) => {
      if (!isTabId(payload)) return;
      setTab(payload);
      requestTabFocus((requests) => requests + 1);
    },
  });

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = tabForKey(tab, event.key);
    if (next === null) return;
    event.preventDefault();
    setTab(next);
    tabButtons.current.get(next)?.focus();
  };

  const selectModel = (modelId: string) => {
    const previous = copy.current();
    if (!previous) return;
    copy.replace({ ...previous, dictation: { ...previous.dictation, activeModelId: modelId } });
    copy.write({ dictation: { activeModelId: modelId } }).catch((error: unknown) => {
      copy.replace(previous);
      console.error("Failed to select speech model:", error);
    });
  };

  const settings = copy.settings;
  const write = (patch: Parameters<typeof copy.write>[0]) => void copy.write(patch).catch(() => {});

  let panel;
  if (settings === undefined) {
    panel = <p className="settings-message">{copy.loadFailed ? t("settings.loadError") : t("common.loading")}</p>;
  } else if (tab === "general") panel = <GeneralTab settings={settings} write={write} />;
  else if (tab === "dictation") {
    panel = <DictationTab settings={settings} copy={copy} models={models} devices={devices} onSelectModel={selectModel} />;
  } else if (tab === "features") panel = <FeaturesTab settings={settings} copy={copy} smartTurn={smartTurn} />;
  else if (tab === "permissions") panel = <PermissionsTab store={permissions} />;
  else panel = <AboutTab settings={settings} snapshot={models.snapshot} store={about} />;

  return (
    <div className="settings-page" data-page="settings">
      <div className="settings-toolbar" onPointerDown={startDrag}>
        <div className="settings-tabs" role="tablist" aria-label={t("settings.ariaLabel")} onKeyDown={onTabKey}>
          {TABS.map((id) => (
            <button
              key={id}
              ref={(element) => {
                if (element) tabButtons.current.set(id, element);
                else tabButtons.current.delete(id);
              }}
              type="button"
              role="tab"
              id={`settings-tab-${id}`}
              aria-selected={tab === id}
              aria-controls="settings-panel"
              tabIndex={tab === id ? 0 : -1}
              className="settings-tab-button"
              onClick={() => setTab(id)}
            >
              <Icon name={TAB_ICONS[id]} size={20} />
              <span>{t(TAB_LABELS[id])}</span>
            </button>
          ))}
        </div>
      </div>
      <main className="settings-panel scroll-panel">
        <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`}>
          {panel}
        </div>
      </main>
    </div>
  );
}
