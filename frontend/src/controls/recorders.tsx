// The recorders as page components use them: a hook that owns one recorder for the component's life, or
// uses one kept above the component (a recording ends when the component goes away, what the recorder
// holds stays with its owner), and the control drawn for each form.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { updateSettings, type Settings, type SettingsPatch } from "../core/settings";
import { useRefreshOnFocus } from "../core/useRefreshOnFocus";
import { useI18n } from "../i18n/I18nProvider";
import type { TextKey } from "../i18n/en-US";
import { compactGlyphs, isolatedShortcut, spacedGlyphs } from "./accelerator-glyphs";
import { AcceleratorRecorder, type AcceleratorRecorderState, type RecorderForm, type SettingsWriter } from "./accelerator-recorder";
import { FinalKeyRecorder, type FinalKeyRecorderState } from "./final-key-recorder";
import { ACCELERATOR_PRESETS, FINAL_KEY_PRESETS, finalKeyLabel } from "./key-capture";
import { RecordingControl, type RecordingLook } from "./RecordingControl";
import type { RecorderError } from "./recorder-store";

export interface RecorderOptions {
  /** How the recorder writes a patch; the settings page passes its own write, so its copy follows. */
  write?: SettingsWriter;
  /** The settings form follows this copy (the page's). */
  settings?: Settings;
}

/** Always calls the latest writer given, without making a new recorder. */
function useLatestWriter(write: SettingsWriter | undefined): SettingsWriter {
  const latest = useRef<SettingsWriter>(write ?? updateSettings);
  useLayoutEffect(() => {
    latest.current = write ?? updateSettings;
  });
  return (patch: SettingsPatch) => latest.current(patch);
}

interface RecorderLife {
  leave(): void;
  loadStartingValue(): Promise<void>;
  follow(settings: Settings | undefined): void;
}

/**
 * A recording ends with the component; the setup form starts from the stored value, the settings form
 * follows the page's copy.
 */
function useRecorderLife(recorder: RecorderLife, form: RecorderForm, settings: Settings | undefined): void {
  useEffect(() => () => recorder.leave(), [recorder]);
  useEffect(() => {
    if (form === "setup") void recorder.loadStartingValue();
  }, [recorder, form]);
  useEffect(() => {
    if (form === "settings") recorder.follow(settings);
  }, [recorder, form, settings]);
}

export function useAcceleratorRecorder(form: RecorderForm, options: RecorderOptions & { recorder?: AcceleratorRecorder } = {}) {
  const write = useLatestWriter(options.write);
  const [recorder] = useState(() => options.recorder ?? new AcceleratorRecorder(form, write));
  const state = useSyncExternalStore(recorder.subscribe, recorder.getState);
  useRecorderLife(recorder, form, options.settings);
  // Another program may hold the stored shortcut; asked again whenever the window comes back.
  useRefreshOnFocus(() => void recorder.checkRegistration(), { poll: false });
  return { recorder, state };
}

export interface FinalKeyRecorderOptions extends RecorderOptions {
  /** Smart Turn supports the dictation language. */
  supported: boolean;
  /** The after-dictation key is switched on. */
  enabled: boolean;
  /** A recorder kept by the caller's owner, used instead of one of the component's own. */
  recorder?: FinalKeyRecorder;
}

export function useFinalKeyRecorder(form: RecorderForm, options: FinalKeyRecorderOptions) {
  const write = useLatestWriter(options.write);
  const [recorder] = useState(() => options.recorder ?? new FinalKeyRecorder(form, write));
  const state = useSyncExternalStore(recorder.subscribe, recorder.getState);
  const { supported, enabled } = options;
  useRecorderLife(recorder, form, options.settings);
  useEffect(() => {
    recorder.setConditions({ supported, enabled });
  }, [recorder, supported, enabled]);
  return { recorder, state };
}

export function errorText(t: (key: TextKey, params?: Record<string, unknown>) => string, error: RecorderError | null): string | null {
  return error ? t(error.key, error.params) : null;
}

const ACCELERATOR_TEXTS: Record<RecorderForm, { recording: TextKey; notSet: TextKey; clear: TextKey; name: TextKey }> = {
  setup: {
    recording: "onboarding.shortcut.recording",
    notSet: "onboarding.shortcut.record",
    clear: "onboarding.shortcut.reset",
    name: "onboarding.shortcut.record",
  },
  settings: {
    recording: "settings.dictation.recordingShortcut",
    notSet: "settings.dictation.recordShortcut",
    clear: "settings.dictation.removeShortcut",
    name: "settings.dictation.activationShortcut",
  },
};

export function acceleratorLook(form: RecorderForm, state: AcceleratorRecorderState): RecordingLook {
  if (state.recording) return "recording";
  if (form === "settings") return state.shown === null ? "not-set" : "set";
  return state.shown !== null && ACCELERATOR_PRESETS.includes(state.shown) ? "not-set" : "set";
}

export interface AcceleratorRecorderControlProps {
  recorder: AcceleratorRecorder;
  state: AcceleratorRecorderState;
  disabled?: boolean;
  /** The caller shows the error line itself, with this id (see `RecordingControl`). */
  errorLineId?: string;
}

export function AcceleratorRecorderControl({ recorder, state, disabled, errorLineId }: AcceleratorRecorderControlProps) {
  const { t } = useI18n();
  const texts = ACCELERATOR_TEXTS[recorder.form];
  const look = acceleratorLook(recorder.form, state);
  const glyphs = recorder.form === "setup" ? compactGlyphs : spacedGlyphs;
  const label = look === "recording" ? t(texts.recording) : look === "set" ? glyphs(state.shown) : t(texts.notSet);
  const busy = state.recording || state.starting;
  let status = "";
  if (state.recording) status = t("common.recorder.recording");
  else if (state.recorded !== null && state.recorded === state.shown) {
    status = t("common.recorder.shortcutSet", { shortcut: isolatedShortcut(compactGlyphs(state.recorded)) });
  }
  return (
    <RecordingControl
      look={look}
      label={label}
      accessibleName={t(texts.name)}
      value={state.shown === null ? null : glyphs(state.shown)}
      labelIsKeys
      clearLabel={busy ? t("common.stopRecording") : t(texts.clear)}
      error={errorText(t, state.error)}
      status={status}
      errorLineId={errorLineId}
      disabled={disabled}
      onRecord={() => recorder.start()}
      onClear={() => (busy ? recorder.cancel() : void recorder.clear())}
      onCancel={() => recorder.cancel()}
    />
  );
}

export function finalKeyLook(form: RecorderForm, state: FinalKeyRecorderState): RecordingLook {
  if (state.recording) return "recording";
  if (form === "settings") return "set";
  return FINAL_KEY_PRESETS.includes(state.selectedKey) ? "not-set" : "set";
}

export function FinalKeyRecorderControl({ recorder, state, disabled }: { recorder: FinalKeyRecorder; state: FinalKeyRecorderState; disabled?: boolean }) {
  const { t } = useI18n();
  const look = finalKeyLook(recorder.form, state);
  const label =
    look === "recording"
      ? t("settings.features.recordingFinalKey")
      : look === "set"
        ? finalKeyLabel(state.selectedKey, state.customKey)
        : t("settings.features.record");
  let status = "";
  if (state.recording) status = t("common.recorder.recording");
  else if (state.recorded !== null && state.recorded === state.selectedKey) {
    status = t("common.recorder.keySet", { key: isolatedShortcut(finalKeyLabel(state.selectedKey, state.customKey)) });
  }
  return (
    <RecordingControl
      look={look}
      label={label}
      accessibleName={t(recorder.form === "setup" ? "settings.features.record" : "settings.features.keyToPress")}
      value={finalKeyLabel(state.selectedKey, state.customKey)}
      labelIsKeys
      clearLabel={state.recording ? t("common.stopRecording") : t("settings.features.resetFinalKey")}
      error={errorText(t, state.error)}
      status={status}
      disabled={disabled}
      onRecord={() => recorder.start()}
      onClear={() => (state.recording ? recorder.cancel() : void recorder.reset())}
      onCancel={() => {
        if (state.recording) recorder.cancel();
      }}
    />
  );
}
