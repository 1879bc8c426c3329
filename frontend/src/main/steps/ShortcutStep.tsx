// Step 8: the dictation shortcut, recorded or picked from the presets.
import { AcceleratorRecorderControl, useAcceleratorRecorder } from "../../controls/recorders";
import { Icon } from "../../controls/Icon";
import { ACCELERATOR_PRESETS } from "../../controls/key-capture";
import { IconTile } from "../../controls/ui";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { StepFrame } from "../StepFrame";

/** How the presets read on their buttons. */
const PRESET_GLYPHS: Readonly<Record<string, string>> = { "Alt+Space": "⌥ Space", "Control+Command+D": "⌃ ⌘ D" };

export function ShortcutStep() {
  const { t } = useI18n();
  const { data } = useAssistant();
  const { recorder, state } = useAcceleratorRecorder("setup", { recorder: data.shortcut });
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
      <span className="preset-glyphs">{PRESET_GLYPHS[accelerator]}</span>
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
          <AcceleratorRecorderControl recorder={recorder} state={state} />
        </div>
        <h2 className="presets-heading">{t("onboarding.shortcut.quickPresets")}</h2>
        <div className="presets">
          {preset(first!)}
          {!custom && !busy && (
            <button type="button" className="preset" disabled title={t("onboarding.shortcut.comingSoon")}>
              <span className="preset-glyphs">fn fn</span>
            </button>
          )}
          {rest.map(preset)}
        </div>
      </div>
    </StepFrame>
  );
}
