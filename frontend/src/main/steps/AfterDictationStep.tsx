// Step 4: the optional key pressed after dictation. It needs Smart Turn, so a language Smart Turn lacks
// switches it off and takes the Smart Turn step off the path.
import { useEffect, useId, useLayoutEffect, useRef } from "react";
import { getSettings, updateSettings, type Settings } from "../../core/settings";
import { useMounted } from "../../core/useMounted";
import { englishName, smartTurnSupports } from "../../controls/model-catalogue";
import { FINAL_KEY_PRESETS, finalKeyLabel } from "../../controls/key-capture";
import { FinalKeyRecorderControl, useFinalKeyRecorder } from "../../controls/recorders";
import { Switch } from "../../controls/ui";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { StepFrame } from "../StepFrame";

const disablePatch = { features: { afterDictationKey: { enabled: false } } };

function useAfterDictationKey(supported: boolean) {
  const { data, update, setSmartTurnSupported, setAfterDictationEnabled } = useAssistant();
  const mounted = useMounted();
  const { enabled } = data.afterDictation;
  const acted = useRef(data.afterDictation.acted);
  useLayoutEffect(() => {
    acted.current = data.afterDictation.acted;
  });
  const setEnabled = (value: boolean, acted: boolean) => {
    update("afterDictation", (step) => ({ ...step, enabled: value, acted: step.acted || acted }));
    setAfterDictationEnabled(value);
  };

  useEffect(() => {
    setSmartTurnSupported(supported);
    if (!supported) setEnabled(false, false);
  }, [supported]);

  useEffect(() => {
    if (acted.current) return;
    getSettings().then(
      (settings: Settings) => {
        if (!mounted() || acted.current) return;
        const stored = settings?.features?.afterDictationKey?.enabled === true;
        setEnabled(supported && stored, false);
        if (!supported && stored) updateSettings(disablePatch).catch(() => {});
      },
      () => {
        // The switch keeps what it shows.
      },
    );
  }, []);

  const toggle = (value: boolean) => {
    if (value && !supported) return;
    setEnabled(value, true);
    updateSettings({ features: { afterDictationKey: { enabled: value } } }).catch(() => {
      // What the switch shows stays; Settings shows the stored value.
    });
  };
  return { enabled, toggle };
}

export function AfterDictationStep() {
  const { t } = useI18n();
  const { data } = useAssistant();
  const language = data.language.value;
  const supported = smartTurnSupports(language);
  const { enabled, toggle } = useAfterDictationKey(supported);
  const { recorder, state } = useFinalKeyRecorder("setup", { supported, enabled, recorder: data.afterDictation.key });
  const sublineId = useId();
  return (
    <StepFrame title={t("onboarding.afterDictation.title")} body={t("onboarding.afterDictation.body")}>
      <div className="card">
        <div className="card-text">
          <span className="card-title">{t("onboarding.afterDictation.enableTitle")}</span>
          <span className="card-sub" id={sublineId}>
            {supported ? t("onboarding.afterDictation.enableSub") : t("onboarding.afterDictation.unsupportedEnableSub")}
          </span>
        </div>
        <div className="card-actions">
          <Switch
            checked={enabled}
            label={t("onboarding.afterDictation.enableTitle")}
            describedBy={sublineId}
            disabled={!supported}
            onChange={toggle}
          />
        </div>
      </div>
      {supported ? (
        <div className="card key-card">
          <div className="key-card-recorder">
            <FinalKeyRecorderControl recorder={recorder} state={state} disabled={!enabled} />
          </div>
          <h2 className="presets-heading">
            {t("onboarding.afterDictation.quickPresets")}
          </h2>
          <div className="presets" role="radiogroup" aria-label={t("onboarding.afterDictation.keyLabel")}>
            {FINAL_KEY_PRESETS.map((key) => (
              <label key={key} className="preset" data-disabled={!enabled || undefined}>
                <input
                  type="radio"
                  name="after-dictation-key"
                  value={key}
                  checked={state.selectedKey === key}
                  disabled={!enabled}
                  onChange={() => void recorder.apply(key)}
                />
                <span dir="ltr">{finalKeyLabel(key, null)}</span>
              </label>
            ))}
          </div>
        </div>
      ) : (
        <div className="notice" role="note">
          <p className="notice-title">{t("onboarding.afterDictation.unsupportedTitle", { language: englishName(language) })}</p>
          <p className="notice-body">{t("onboarding.afterDictation.unsupportedBody")}</p>
        </div>
      )}
    </StepFrame>
  );
}
