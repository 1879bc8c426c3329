// The last step, and the home view: how to start dictating on this desktop, the dictation button (Start
// Dictating, or Stop Dictating while a dictation runs, whoever started it), a failed dictation, and Open
// Settings.
import { useEffect, useId, useState } from "react";
import { getBridge } from "../../core/bridge";
import { openSettingsWindow, updateSettings } from "../../core/settings";
import { useMounted } from "../../core/useMounted";
import { useNativeEvents } from "../../core/useNativeEvents";
import { useRefreshOnFocus } from "../../core/useRefreshOnFocus";
import { useSettingsSync } from "../../core/useSettingsSync";
import { useTrayShown } from "../../core/useTrayShown";
import { compactGlyphs, DEFAULT_ACCELERATOR } from "../../controls/accelerator-glyphs";
import { askedAccelerator, unheldShortcutError } from "../../controls/accelerator-recorder";
import type { RecorderError } from "../../controls/recorder-store";
import { RecorderErrorLine } from "../../controls/RecordingControl";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { Icon } from "../../controls/Icon";
import { PrivateLine } from "../PrivateLine";
import { StartFailureLine, useStartFailure } from "../start-failure";
import { useDictation } from "../useDictation";
import { useFocusOnShow } from "../useFocusOnShow";

function closeMainWindow(): Promise<void> {
  return getBridge().closeCurrentWindow();
}

export function AllSetStep() {
  const { t } = useI18n();
  const { data, update } = useAssistant();
  const { accelerator, starting } = data.allSet;
  const mounted = useMounted();
  const setStarting = (value: boolean) => update("allSet", (allSet) => ({ ...allSet, starting: value }));
  // The shortcut the settings ask for, once known (it follows their changes), and the one the application
  // holds (none: pressing a shortcut does nothing).
  const [asked, setAsked] = useState<string | null | undefined>(undefined);
  const [held, setHeld] = useState<string | null | undefined>(undefined);
  const [stopping, setStopping] = useState(false);
  const unheldLineId = useId();
  const heading = useFocusOnShow<HTMLHeadingElement>();
  const dictation = useDictation();
  const trayShown = useTrayShown();
  const { refused, clear: clearFailure } = useStartFailure();

  useEffect(() => {
    updateSettings({ general: { onboardingCompleted: true } }).then(
      (settings) => {
        const stored = settings?.dictation?.shortcut?.accelerator;
        if (!mounted()) return;
        update("allSet", (allSet) => ({ ...allSet, accelerator: stored ?? DEFAULT_ACCELERATOR }));
        if (settings) setAsked(askedAccelerator("setup", settings));
      },
      () => {
        // Not saved: the next start decides again; the hint keeps the default shortcut.
      },
    );
  }, [mounted, update]);

  useNativeEvents({ "engine://state": () => setStarting(false) });

  // Another program may hold the shortcut: asked again whenever the window comes back, and when the
  // settings ask for another. A failed read changes nothing.
  const askHeld = () =>
    void getBridge()
      .invoke("active_shortcut")
      .then(
        (answer) => {
          if (mounted()) setHeld(typeof answer === "string" ? answer : null);
        },
        () => {},
      );
  useRefreshOnFocus(askHeld, { poll: false, enabled: asked !== undefined });
  useSettingsSync({
    onSnapshot: (settings, source) => {
      if (source !== "change" || !settings) return;
      setAsked(askedAccelerator("setup", settings));
      askHeld();
    },
  });
  // The recorders' line when the application holds none of the shortcuts asked for.
  const unheld: RecorderError | null = held === undefined ? null : unheldShortcutError(asked, held);

  const startDictating = async () => {
    clearFailure();
    setStarting(true);
    let started = false;
    try {
      await getBridge().invoke("toggle_dictation");
      started = true;
    } catch (error) {
      // The window stays open and tells why.
      if (mounted()) refused(String(error));
    } finally {
      if (mounted()) setStarting(false);
    }
    if (started) await closeMainWindow().catch((error: unknown) => console.error("Failed to close the main window:", error));
  };

  // The window stays: the user is looking at it.
  const stopDictating = async () => {
    setStopping(true);
    try {
      await getBridge().invoke("toggle_dictation");
    } catch {
      // The engine's report of a failed stop, if any, shows as the failure line.
    } finally {
      if (mounted()) setStopping(false);
    }
  };

  const running = dictation !== "idle";
  const buttonLabel = starting
    ? t("onboarding.allSet.starting")
    : running
      ? t("onboarding.allSet.stop")
      : t("onboarding.allSet.start");

  const openSettings = async () => {
    try {
      await openSettingsWindow();
      await closeMainWindow();
    } catch {
      // Nothing else to show: the main window stays where it is.
    }
  };

  return (
    <div className="hero-content">
      <div className="hero-check">
        <Icon name="check" size={44} />
      </div>
      <h1 className="hero-title" ref={heading} tabIndex={-1}>
        {t("onboarding.allSet.title")}
      </h1>
      <StartFailureLine className="hero-alert" />
      <RecorderErrorLine id={unheldLineId} error={unheld ? t(unheld.key, unheld.params) : null} className="hero-alert" />
      <p className="hero-text">
        {held === null ? (
          <>{t("onboarding.allSet.noShortcutHint")} </>
        ) : (
          <>
            {t("onboarding.allSet.hintBefore")} <kbd className="shortcut-glyphs" dir="ltr">{compactGlyphs(held ?? accelerator)}</kbd>{" "}
            {t("onboarding.allSet.hintAfter")}{" "}
          </>
        )}
        {t("onboarding.allSet.privateHint")}
      </p>
      {trayShown ? null : <p className="hero-text hero-note">{t("onboarding.allSet.windowListHint")}</p>}
      <div className="hero-actions">
        <button
          type="button"
          className="button button-primary button-large"
          data-dictation={dictation}
          disabled={starting || stopping || dictation === "stopping"}
          onClick={running ? stopDictating : startDictating}
        >
          {buttonLabel}
        </button>
        <button type="button" className="button button-plain" onClick={openSettings}>
          {t("common.openSettings")}
        </button>
      </div>
      <PrivateLine />
    </div>
  );
}
