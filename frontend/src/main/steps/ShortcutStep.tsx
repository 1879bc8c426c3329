// Step 8: the dictation shortcut, recorded or picked from the presets, and under them why a shortcut
// could not be taken.
import { useId } from "react";
import { compactGlyphs } from "../../controls/accelerator-glyphs";
import { AcceleratorRecorderControl, errorText, useAcceleratorRecorder } from "../../controls/recorders";
import { RecorderErrorLine } from "../../controls/RecordingControl";
import { Icon } from "../../controls/Icon";
import { ACCELERATOR_PRESETS } from "../../controls/key-capture";
import { IconTile } from "../../controls/ui";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { StepFrame } from "../StepFrame";

export function ShortcutStep() {
  const { t } = useI18n();
  const { data } = useAssistant();
  const { recorder, state } = useAcceleratorRecorder("setup", { recorder: data.shortcut });
  const errorLineId = useId();
  const fnReasonId = useId();
  const busy = state.recording || state.starting;
  const custom = state.shown !== null && !ACCELERATOR_PRESETS.includes(state.shown);
  const preset = (accelerator: string) => (
    <button
      key={accelerator}
      type="button"
      className="preset"
      aria-pressed={state.shown === accelerator}
      onClick={() => void recorder.apply(accelerator)}
    >
      <span className="preset-glyphs" dir="ltr">
        {compactGlyphs(accelerator)}
      </span>
    </button>
  );
  const [first, ...rest] = ACCELERATOR_PRESETS;
  return (
    <StepFrame title={t("onboarding.shortcut.title")} body={t("onboarding.shortcut.body")} canContinue={!busy}>
      <div className="card key-card">
        <div className="shortcut-card-head">
          <IconTile>
            <Icon name="keyboard" size={18} />
          </IconTile>
          <div className="card-text">
            <span className="card-title">{t("onboarding.shortcut.cardTitle")}</span>
            <span className="card-sub">{t("onboarding.shortcut.cardSub")}</span>
          </div>
          <AcceleratorRecorderControl recorder={recorder} state={state} errorLineId={errorLineId} />
        </div>
        <h2 className="presets-heading">{t("onboarding.shortcut.quickPresets")}</h2>
        <div className="presets">
          {preset(first!)}
          {/* The fn key alone never reaches the system's shortcuts here: the preset stays off and says why. */}
          {!custom && !busy && (
            <>
              <button type="button" className="preset" disabled title={t("onboarding.shortcut.fnUnsupported")} aria-describedby={fnReasonId}>
                <span className="preset-glyphs" dir="ltr">
                  fn fn
                </span>
              </button>
              <span id={fnReasonId} hidden>
                {t("onboarding.shortcut.fnUnsupported")}
              </span>
            </>
          )}
          {rest.map(preset)}
        </div>
        <RecorderErrorLine id={errorLineId} error={errorText(t, state.error)} className="shortcut-error" />
      </div>
    </StepFrame>
  );
}
