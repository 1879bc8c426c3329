// The last step, and the home view: how to start dictating, Start Dictating and Open Settings.
import { useEffect, useId, useState } from "react";
import { getBridge } from "../../core/bridge";
import { openSettingsWindow, updateSettings } from "../../core/settings";
import { useMounted } from "../../core/useMounted";
import { useNativeEvents } from "../../core/useNativeEvents";
import { useRefreshOnFocus } from "../../core/useRefreshOnFocus";
import { compactGlyphs, DEFAULT_ACCELERATOR } from "../../controls/accelerator-glyphs";
import { askedAccelerator, unheldShortcutError } from "../../controls/accelerator-recorder";
import type { RecorderError } from "../../controls/recorder-store";
import { RecorderErrorLine } from "../../controls/RecordingControl";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { Icon } from "../../controls/Icon";
import { PrivateLine } from "../PrivateLine";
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
  // The shortcut the settings ask for, once known, and the recorders' line when the application holds none.
  const [asked, setAsked] = useState<string | null | undefined>(undefined);
  const [unheld, setUnheld] = useState<RecorderError | null>(null);
  const unheldLineId = useId();
  const heading = useFocusOnShow<HTMLHeadingElement>();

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

  // Another program may hold the shortcut: asked again whenever the window comes back. A failed read
  // changes nothing.
  useRefreshOnFocus(
    () =>
      void getBridge()
        .invoke("active_shortcut")
        .then(
          (held) => {
            if (mounted()) setUnheld(unheldShortcutError(asked, held));
          },
          () => {},
        ),
    { poll: false, enabled: asked !== undefined },
  );

  const startDictating = async () => {
    setStarting(true);
    try {
      await getBridge().invoke("toggle_dictation");
      await closeMainWindow();
    } catch {
      // A dictation that did not start leaves the window open; the menu and the HUD tell why.
    } finally {
      if (mounted()) setStarting(false);
    }
  };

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
      <RecorderErrorLine id={unheldLineId} error={unheld ? t(unheld.key, unheld.params) : null} className="hero-alert" />
      <p className="hero-text">
        {unheld ? null : (
          <>
            {t("onboarding.allSet.hintBefore")} <kbd className="shortcut-glyphs" dir="ltr">{compactGlyphs(accelerator)}</kbd>{" "}
            {t("onboarding.allSet.hintAfter")}{" "}
          </>
        )}
        {t("onboarding.allSet.privateHint")}
      </p>
      <div className="hero-actions">
        <button type="button" className="button button-primary button-large" disabled={starting} onClick={startDictating}>
          {starting ? t("onboarding.allSet.starting") : t("onboarding.allSet.start")}
        </button>
        <button type="button" className="button button-plain" onClick={openSettings}>
          {t("common.openSettings")}
        </button>
      </div>
      <PrivateLine />
    </div>
  );
}
