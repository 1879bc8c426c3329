// The About tab: the version, the active speech model, the updater with its one main button, and the
// release notes and acknowledgements on the product's web site.
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { getBridge, isNativePresent } from "../core/bridge";
import type { Settings } from "../core/settings";
import { useNativeEvents } from "../core/useNativeEvents";
import { useMounted } from "../core/useMounted";
import { statusRows, type ModelSnapshot } from "../controls/model-rows";
import { useI18n } from "../i18n/I18nProvider";
import { SettingsGroup, SettingsRow } from "./rows";
import { updaterButton, updaterStatusLine, updaterView, type UpdateCheck, type UpdaterView } from "./updater";

export interface AboutState {
  version: string;
  updater: UpdaterView;
}

export interface AboutStore {
  state: AboutState;
  setState: Dispatch<SetStateAction<AboutState>>;
}

export function useAboutStore(): AboutStore {
  const [state, setState] = useState<AboutState>({ version: "", updater: { kind: "idle" } });
  return { state, setState };
}

export const WEB_ORIGIN: string = __KESTRO_WEB_ORIGIN__;

/** Opens a page of the web site with the system's opener; answers the address when it could not. */
async function openOnWebsite(path: string): Promise<string | null> {
  const url = `${WEB_ORIGIN}${path}`;
  try {
    await getBridge().openExternalUrl(url);
    return null;
  } catch (error) {
    console.error("Failed to open", path, error);
    return url;
  }
}

/** The display name of the active model from the status rows, else its id. */
function activeModelName(settings: Settings, snapshot: ModelSnapshot): string | null {
  const id = settings.dictation?.activeModelId;
  if (!id) return null;
  return statusRows(snapshot).find((row) => row.id === id)?.name ?? id;
}

export function AboutTab({ settings, snapshot, store }: { settings: Settings; snapshot: ModelSnapshot; store: AboutStore }) {
  const { t } = useI18n();
  const { state, setState } = store;
  const shown = useMounted();
  const [unopenedUrl, setUnopenedUrl] = useState<string | null>(null);
  const open = async (path: string) => {
    setUnopenedUrl(null);
    const unopened = await openOnWebsite(path);
    if (shown()) setUnopenedUrl(unopened);
  };
  const setView = (view: UpdaterView) => {
    if (shown()) setState((current) => ({ ...current, updater: view }));
  };

  useEffect(() => {
    getBridge()
      .appVersion()
      .then(
        (version) => {
          if (shown()) setState((current) => ({ ...current, version }));
        },
        () => {},
      );
  }, [setState]);

  useNativeEvents(
    { "updater-state-changed": (payload) => setView(updaterView(payload as UpdateCheck)) },
    true,
    () => {
      if (!isNativePresent()) return;
      getBridge()
        .invoke<UpdateCheck>("updater_status")
        .then((check) => setView(updaterView(check)), () => {});
    },
  );

  const run = async () => {
    const view = state.updater;
    const bridge = getBridge();
    const { action } = updaterButton(view);
    try {
      if (action === "check") {
        setView({ kind: "checking" });
        setView(updaterView(await bridge.invoke<UpdateCheck>("check_for_updates")));
      } else if (action === "download") {
        setView({ kind: "downloading", version: "version" in view ? view.version : null });
        setView(updaterView(await bridge.invoke<UpdateCheck>("download_update")));
      } else {
        setView({ kind: "installing" });
        await bridge.invoke("restart_to_update");
        // A successful installation restarts the application before the command answers.
        setView({ kind: "error", messageKey: "settings.about.updateDidNotComplete" });
      }
    } catch (error) {
      setView({ kind: "error", message: String(error) });
    }
  };

  const button = updaterButton(state.updater);
  const statusLine = updaterStatusLine(t, state.updater);
  const modelName = activeModelName(settings, snapshot);

  return (
    <div className="settings-tab" data-tab="about">
      <header className="about-header">
        <img className="about-icon" src="/kestro-app-icon.svg" alt="" width={64} height={64} />
        <div className="about-title">
          <h1>Kestro</h1>
          <p>{state.version ? t("settings.about.versionPrefix", { version: state.version }) : t("common.loading")}</p>
          <p>{t("settings.about.tagline")}</p>
        </div>
      </header>
      <SettingsGroup>
        <SettingsRow row="version" label={t("settings.about.version")} control={() => <span className="settings-row-value">{state.version || t("common.versionFallback")}</span>} />
        <SettingsRow row="speechModel" label={t("settings.about.speechModel")} control={() => <span className="settings-row-value">{modelName ?? t("common.versionFallback")}</span>} />
        <SettingsRow row="license" label={t("settings.about.openSourceLicense")} control={() => <span className="settings-row-value">MIT</span>} />
      </SettingsGroup>
      <div className="about-updates">
        <div className="about-buttons">
          <button type="button" className="button button-primary" disabled={button.disabled} onClick={() => void run()}>
            {t(button.label)}
          </button>
          <button type="button" className="button button-secondary" onClick={() => void open("/changelog")}>
            {t("settings.about.releaseNotes")}
          </button>
          <button type="button" className="button button-secondary" onClick={() => void open("/acknowledgements")}>
            {t("settings.about.acknowledgements")}
          </button>
        </div>
        {statusLine !== null ? (
          <p className="about-status" role="status" data-kind={state.updater.kind}>
            {statusLine}
          </p>
        ) : (
          <p className="about-status" role="status" />
        )}
        <p className="about-link-note" role="status">
          {unopenedUrl === null ? null : (
            <>
              {t("settings.about.linkNotOpened")}{" "}
              {/* On the page's own side, its characters in their own order. */}
              <span className="about-link-address">
                <bdi dir="ltr">{unopenedUrl}</bdi>
              </span>
            </>
          )}
        </p>
      </div>
    </div>
  );
}
