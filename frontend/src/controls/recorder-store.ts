// What the two recorders share: a state that components subscribe to, the error as a text key (so it
// follows the interface language), and the capture-phase key listener that exists only while recording.
import type { TextKey } from "../i18n/en-US";
import type { TextParams } from "../i18n/text";
import type { KeyPress } from "./key-capture";

export interface RecorderError {
  key: TextKey;
  params?: TextParams;
}

/** A small observable state for `useSyncExternalStore`. */
export class RecorderStore<S> {
  private listeners = new Set<() => void>();

  constructor(private current: S) {}

  get state(): S {
    return this.current;
  }

  protected update(change: Partial<S>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): S => this.current;
}

/**
 * Takes every key-down of the window before anything else sees it (capture phase on the window, the
 * default action prevented and the event not passed on), and ends the recording when the window is left.
 */
export class RecordingKeys {
  private installed: (() => void) | undefined;

  constructor(private readonly target: Window = window) {}

  get active(): boolean {
    return this.installed !== undefined;
  }

  install(onKey: (press: KeyPress) => void, onLeave: () => void): void {
    this.remove();
    const keydown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      onKey(event);
    };
    const visibility = () => {
      if (this.target.document.visibilityState === "hidden") onLeave();
    };
    this.target.addEventListener("keydown", keydown, true);
    this.target.addEventListener("blur", onLeave);
    this.target.document.addEventListener("visibilitychange", visibility);
    this.installed = () => {
      this.target.removeEventListener("keydown", keydown, true);
      this.target.removeEventListener("blur", onLeave);
      this.target.document.removeEventListener("visibilitychange", visibility);
    };
  }

  remove(): void {
    this.installed?.();
    this.installed = undefined;
  }
}
