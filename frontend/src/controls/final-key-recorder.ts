// The recorder of the key pressed after dictation (`features.afterDictationKey`). It needs no native
// command: the global shortcut stays in force while it records.
import { getBridge } from "../core/bridge";
import type { Settings, SettingsPatch } from "../core/settings";
import type { RecorderForm, SettingsWriter } from "./accelerator-recorder";
import { DEFAULT_FINAL_KEY, finalKeyFromKeyPress, type KeyPress } from "./key-capture";
import { RecorderStore, RecordingKeys, type RecorderError } from "./recorder-store";

export interface FinalKeyRecorderState {
  selectedKey: string;
  customKey: string | null;
  recording: boolean;
  error: RecorderError | null;
  /** The key the last recording saved; none once another start or apply came. */
  recorded: string | null;
}

/** Whether the key may be recorded: Smart Turn supports the language, and the key is switched on. */
export interface FinalKeyConditions {
  supported: boolean;
  enabled: boolean;
}

interface KeyPair {
  selectedKey: string;
  customKey: string | null;
}

const UNSUPPORTED: RecorderError = { key: "settings.features.recordFinalKeyUnsupported" };
const SAVE_FAILED: RecorderError = { key: "settings.features.recordFinalKeySaveError" };

function storedPair(settings: Settings | undefined): KeyPair {
  const key = settings?.features?.afterDictationKey;
  const selectedKey = typeof key?.selectedKey === "string" && key.selectedKey !== "" ? key.selectedKey : DEFAULT_FINAL_KEY;
  return { selectedKey, customKey: typeof key?.customKey === "string" ? key.customKey : null };
}

export class FinalKeyRecorder extends RecorderStore<FinalKeyRecorderState> {
  private inFlight = false;
  private lastSaved: KeyPair = { selectedKey: DEFAULT_FINAL_KEY, customKey: null };
  private conditions: FinalKeyConditions = { supported: true, enabled: true };
  private disableWritten = false;
  private userApplied = false;
  private readonly keys: RecordingKeys;

  constructor(
    readonly form: RecorderForm,
    private readonly write: SettingsWriter,
    target?: Window,
  ) {
    super({ selectedKey: DEFAULT_FINAL_KEY, customKey: null, recording: false, error: null, recorded: null });
    this.keys = new RecordingKeys(target);
  }

  private get canRecord(): boolean {
    return this.conditions.supported && this.conditions.enabled;
  }

  start(): void {
    if (this.state.recording || !this.canRecord) return;
    this.keys.install(
      (press) => this.keyDown(press),
      () => this.cancel(),
    );
    this.update({ recording: true, error: null, recorded: null });
  }

  cancel(): void {
    this.keys.remove();
    if (this.state.recording || this.state.error) this.update({ recording: false, error: null });
  }

  /** The control went away: a recording ends, and an error stays to be shown when it comes back. */
  leave(): void {
    this.keys.remove();
    if (this.state.recording) this.update({ recording: false });
  }

  private keyDown(press: KeyPress): void {
    const capture = finalKeyFromKeyPress(press);
    if (capture.kind === "cancel") this.cancel();
    else if (capture.kind === "unsupported") this.update({ error: UNSUPPORTED });
    else if (capture.kind === "key") {
      this.keys.remove();
      this.update({ recording: false });
      void this.apply(capture.selectedKey, capture.label, true);
    }
  }

  /** Writes a key with its label (presets and the reset pass no label); `recorded`: a recording captured it. */
  async apply(selectedKey: string, customKey: string | null = null, recorded = false): Promise<void> {
    if (this.form === "setup" && !this.conditions.supported) return;
    const previous = this.lastSaved;
    this.inFlight = true;
    this.userApplied = true;
    this.update({ selectedKey, customKey, error: null, recorded: null });
    try {
      await this.write({ features: { afterDictationKey: { selectedKey, customKey } } });
      this.lastSaved = { selectedKey, customKey };
      if (recorded) this.update({ recorded: selectedKey });
    } catch {
      this.update({ ...previous, error: SAVE_FAILED });
    }
    this.inFlight = false;
  }

  reset(): Promise<void> {
    return this.apply(DEFAULT_FINAL_KEY);
  }

  /** Follows a settings copy while no change of its own is being saved. */
  follow(settings: Settings | undefined): void {
    if (this.inFlight || settings === undefined) return;
    this.lastSaved = storedPair(settings);
    const { selectedKey, customKey } = this.lastSaved;
    if (selectedKey !== this.state.selectedKey || customKey !== this.state.customKey) this.update({ selectedKey, customKey });
  }

  /** The setup form's starting value: read once, unless the user has applied a key meanwhile. */
  async loadStartingValue(): Promise<void> {
    let settings: Settings;
    try {
      settings = await getBridge().invoke<Settings>("get_settings");
    } catch {
      return;
    }
    if (!this.userApplied && !this.inFlight) this.follow(settings);
  }

  /**
   * A key switched off or a language Smart Turn lacks ends a recording. The settings form switches a
   * key that is on but unsupported off, once for each time that condition begins.
   */
  setConditions(conditions: FinalKeyConditions): void {
    this.conditions = conditions;
    if (!this.canRecord) this.cancel();
    const mustDisable = this.form === "settings" && !conditions.supported && conditions.enabled;
    if (!mustDisable) {
      this.disableWritten = false;
      return;
    }
    if (this.disableWritten) return;
    this.disableWritten = true;
    const patch: SettingsPatch = { features: { afterDictationKey: { enabled: false } } };
    this.write(patch).catch(() => this.update({ error: SAVE_FAILED }));
  }
}
