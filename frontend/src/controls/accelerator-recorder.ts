// The recorder of the dictation shortcut. A recording suspends the global shortcut (so pressing it
// reaches the page) and always ends with a shortcut in force again: restored after a cancel or a failed
// apply, replaced by `set_shortcut` after a successful one. An attempt counter orders overlapping starts
// and cancels, so a late `suspend_shortcut_recording` answer restores instead of starting a recording.
// A stored shortcut that the running application does not hold (another program had grabbed it when the
// application started) reads as a refused one: the unavailable line, until the next attempt.
import { getBridge } from "../core/bridge";
import type { Settings, SettingsPatch } from "../core/settings";
import { compactGlyphs, isolatedShortcut } from "./accelerator-glyphs";
import { acceleratorFromKeyPress, DEFAULT_ACCELERATOR, type KeyPress } from "./key-capture";
import { RecorderStore, RecordingKeys, type RecorderError } from "./recorder-store";

/** "setup": the setup assistant's form; "settings": the settings window's. */
export type RecorderForm = "setup" | "settings";

export type SettingsWriter = (patch: SettingsPatch) => Promise<unknown>;

export interface AcceleratorRecorderState {
  /** The accelerator shown; the settings form shows none while the shortcut is disabled. */
  shown: string | null;
  recording: boolean;
  /** A start waits for the shortcut's suspension. */
  starting: boolean;
  error: RecorderError | null;
  /** The accelerator the last recording saved; none once another start, apply or removal came. */
  recorded: string | null;
}

function shortcutPatch(enabled: boolean, accelerator: string | null): SettingsPatch {
  return { dictation: { shortcut: { enabled, accelerator } } };
}

const RECORDING_UNAVAILABLE: RecorderError = { key: "onboarding.shortcut.recordingUnavailable" };
const CLEAR_FAILED: RecorderError = { key: "settings.dictation.clearShortcutError" };

function unavailable(accelerator: string): RecorderError {
  return { key: "onboarding.shortcut.unavailable", params: { shortcut: isolatedShortcut(compactGlyphs(accelerator)) } };
}

/** The accelerator a settings copy stands for, in the form's terms. */
export function storedAccelerator(form: RecorderForm, settings: Settings | undefined): string | null {
  const shortcut = settings?.dictation?.shortcut;
  const accelerator = typeof shortcut?.accelerator === "string" ? shortcut.accelerator : DEFAULT_ACCELERATOR;
  if (form === "settings" && shortcut?.enabled === false) return null;
  return accelerator;
}

/** The shortcut stored settings ask the application to hold: none while it is switched off. */
export function askedAccelerator(form: RecorderForm, settings: Settings): string | null {
  return settings.dictation?.shortcut?.enabled === false ? null : storedAccelerator(form, settings);
}

/**
 * The unavailable line when the settings ask for a shortcut and the application holds none (`held` is
 * the answer of `active_shortcut`); none otherwise.
 */
export function unheldShortcutError(asked: string | null | undefined, held: unknown): RecorderError | null {
  return typeof asked === "string" && held === null ? unavailable(asked) : null;
}

export class AcceleratorRecorder extends RecorderStore<AcceleratorRecorderState> {
  private attempt = 0;
  /** What the settings ask the application to hold; unknown until a settings copy or a change of ours. */
  private asked: string | null | undefined = undefined;
  /** Moves on with every change of `asked` and every attempt, so a late registration answer is dropped. */
  private generation = 0;
  /** The error shown is the registration check's. */
  private unregisteredShown = false;
  private starting: number | null = null;
  private owedRestore = false;
  private suspended = false;
  private inFlight = false;
  private lastSaved: string | null;
  private userApplied = false;
  private readonly keys: RecordingKeys;

  constructor(
    readonly form: RecorderForm,
    private readonly write: SettingsWriter,
    target?: Window,
  ) {
    const initial = form === "setup" ? DEFAULT_ACCELERATOR : null;
    super({ shown: initial, recording: false, starting: false, error: null, recorded: null });
    this.lastSaved = initial;
    this.keys = new RecordingKeys(target);
  }

  protected override update(change: Partial<AcceleratorRecorderState>): void {
    if ("error" in change) this.unregisteredShown = false;
    super.update(change);
  }

  private askFor(accelerator: string | null): void {
    if (accelerator === this.asked) return;
    this.asked = accelerator;
    this.generation += 1;
    if (this.unregisteredShown) this.update({ error: null });
  }

  private invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    return getBridge().invoke(cmd, args);
  }

  private restore(): void {
    this.invoke("restore_shortcut_recording").catch(() => {});
  }

  /**
   * Suspends the global shortcut, then listens for the new one. A suspension answered after its start
   * was cancelled is undone at once, unless a newer start waits for its own answer: that one takes the
   * suspension over, so a late restore cannot re-register the shortcut in the middle of its recording.
   */
  start(): void {
    if (this.state.recording) return;
    const mine = ++this.attempt;
    this.generation += 1;
    this.starting = mine;
    this.update({ starting: true, error: null, recorded: null });
    const settle = (): boolean => {
      if (this.starting === mine) this.starting = null;
      if (this.state.starting !== (this.starting !== null)) this.update({ starting: this.starting !== null });
      return this.attempt === mine;
    };
    this.invoke("suspend_shortcut_recording").then(
      () => {
        if (!settle()) {
          if (this.starting === null) this.restoreOwed(true);
          else this.owedRestore = true;
          return;
        }
        this.owedRestore = false;
        this.suspended = true;
        this.keys.install(
          (press) => this.keyDown(press),
          () => this.cancel(),
        );
        this.update({ recording: true });
      },
      () => {
        const current = settle();
        if (this.starting === null) this.restoreOwed(false);
        if (current) this.update({ recording: false, error: RECORDING_UNAVAILABLE });
      },
    );
  }

  private restoreOwed(owed: boolean): void {
    if (owed || this.owedRestore) this.restore();
    this.owedRestore = false;
  }

  /** Ends a recording, or a start still waiting for its suspension, and puts the shortcut back. */
  cancel(): void {
    this.attempt += 1;
    this.keys.remove();
    if (this.state.recording || this.state.starting) this.update({ recording: false, starting: false });
    if (this.suspended) {
      this.suspended = false;
      this.restore();
    }
  }

  /** The control went away: a recording ends as a cancel does. */
  leave(): void {
    this.cancel();
  }

  private keyDown(press: KeyPress): void {
    if (press.key === "Escape") {
      this.cancel();
      return;
    }
    const accelerator = acceleratorFromKeyPress(press);
    if (accelerator === null) return;
    this.attempt += 1;
    this.keys.remove();
    this.update({ recording: false });
    const wasSuspended = this.suspended;
    this.suspended = false;
    void this.apply(accelerator, wasSuspended);
  }

  /**
   * Writes and registers an accelerator (a recorded one, a preset or the reset). `wasSuspended`: a
   * recording captured it.
   */
  async apply(accelerator: string, wasSuspended = false): Promise<void> {
    if (accelerator === this.lastSaved && !wasSuspended) return;
    const previous = this.lastSaved;
    this.generation += 1;
    this.inFlight = true;
    this.userApplied = true;
    this.update({ shown: accelerator, error: null, recorded: null });
    try {
      await this.write(shortcutPatch(true, accelerator));
      await this.invoke("set_shortcut", { accelerator });
      this.lastSaved = accelerator;
      this.askFor(accelerator);
      this.inFlight = false;
      if (wasSuspended) this.update({ recorded: accelerator });
      return;
    } catch {
      // Shown and written back below.
    }
    this.update({ shown: previous, error: unavailable(accelerator) });
    if (wasSuspended) this.restore();
    const writeBack = this.form === "settings" && previous === null ? shortcutPatch(false, null) : shortcutPatch(true, previous);
    await this.write(writeBack).catch(() => {});
    this.inFlight = false;
  }

  /** The clear mark outside a recording: the settings form removes the shortcut, the setup form resets it. */
  async clear(): Promise<void> {
    if (this.form === "setup") return this.apply(DEFAULT_ACCELERATOR);
    const previous = this.lastSaved;
    if (previous === null) return;
    this.generation += 1;
    this.inFlight = true;
    this.update({ shown: null, error: null, recorded: null });
    try {
      await this.write(shortcutPatch(false, null));
      await this.invoke("clear_shortcut");
      this.lastSaved = null;
      this.askFor(null);
    } catch {
      this.update({ shown: previous, error: CLEAR_FAILED });
      try {
        await this.write(shortcutPatch(true, previous));
        await this.invoke("set_shortcut", { accelerator: previous });
      } catch {
        // The removal already failed visibly; the old shortcut stays in the settings as far as it could.
      }
    }
    this.inFlight = false;
  }

  /** The settings form follows the page's copy while no change of its own is being saved. */
  follow(settings: Settings | undefined): void {
    if (this.inFlight || settings === undefined) return;
    const accelerator = storedAccelerator(this.form, settings);
    this.lastSaved = accelerator;
    this.askFor(askedAccelerator(this.form, settings));
    if (accelerator !== this.state.shown) this.update({ shown: accelerator });
  }

  /**
   * Compares what the settings ask for with the shortcut the application holds (`active_shortcut`):
   * holding none although the settings ask for one, the asked one is shown as unavailable. Runs once
   * the stored value is known and again whenever the window regains focus; a failed read changes nothing.
   */
  async checkRegistration(): Promise<void> {
    if (this.asked === undefined) return;
    const generation = this.generation;
    let held: unknown;
    try {
      held = await this.invoke("active_shortcut");
    } catch {
      return;
    }
    if (generation !== this.generation || this.inFlight || this.state.recording || this.state.starting) return;
    const error = unheldShortcutError(this.asked, held);
    if (error) {
      if (this.state.error !== null) return;
      this.update({ error });
      this.unregisteredShown = true;
    } else if (this.unregisteredShown) {
      this.update({ error: null });
    }
  }

  /** The setup form's starting value: read once, unless the user has applied one meanwhile. */
  async loadStartingValue(): Promise<void> {
    let settings: Settings;
    try {
      settings = await getBridge().invoke<Settings>("get_settings");
    } catch {
      return;
    }
    if (this.userApplied || this.inFlight) return;
    this.follow(settings);
    void this.checkRegistration();
  }
}
