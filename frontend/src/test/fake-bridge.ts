// A bridge whose every answer the test gives by hand, so it decides the order of arrivals.
import type { EventRecord, NativeBridge, Unsubscribe } from "../core/bridge";
import { deferred, type Deferred } from "./deferred";

export interface PendingInvoke {
  cmd: string;
  args: Record<string, unknown>;
  answer: Deferred<unknown>;
}

export interface PendingListen {
  event: string;
  handler: (record: EventRecord) => void;
  answer: Deferred<Unsubscribe>;
  unsubscribed: boolean;
}

export class FakeBridge implements NativeBridge {
  label: string | undefined = "main";
  invokes: PendingInvoke[] = [];
  listens: PendingListen[] = [];
  dragFailure: unknown = undefined;
  drags = 0;
  focusHandlers: ((focused: boolean) => void)[] = [];
  focusFailure: unknown = undefined;
  openedUrls: string[] = [];
  /** What the URL opener answers with, as the shell does for a link it has no handler for. */
  openFailure: unknown = undefined;
  closes = 0;
  version: Promise<string> | string = "0.0.0-test";

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const answer = deferred<unknown>();
    this.invokes.push({ cmd, args, answer });
    return answer.promise as Promise<T>;
  }

  listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unsubscribe> {
    const answer = deferred<Unsubscribe>();
    this.listens.push({ event, handler: handler as (record: EventRecord) => void, answer, unsubscribed: false });
    return answer.promise;
  }

  /** Completes the subscription at `index` with an unsubscribe function that marks it. */
  completeListen(index = this.listens.length - 1): void {
    const entry = this.listens[index]!;
    entry.answer.resolve(() => {
      entry.unsubscribed = true;
    });
  }

  /** Delivers an event to every subscription that has not been ended. */
  emit(event: string, payload: unknown): void {
    for (const entry of this.listens) {
      if (entry.event === event && !entry.unsubscribed) entry.handler({ event, payload });
    }
  }

  calls(cmd: string): PendingInvoke[] {
    return this.invokes.filter((call) => call.cmd === cmd);
  }

  currentWindowLabel(): string | undefined {
    return this.label;
  }
  closeCurrentWindow(): Promise<void> {
    this.closes += 1;
    return Promise.resolve();
  }
  onCurrentWindowFocusChanged(handler: (focused: boolean) => void): Promise<Unsubscribe> {
    if (this.focusFailure !== undefined) return Promise.reject(this.focusFailure);
    this.focusHandlers.push(handler);
    return Promise.resolve(() => {
      this.focusHandlers = this.focusHandlers.filter((entry) => entry !== handler);
    });
  }
  /** The shell reporting a focus change of the current window. */
  focus(focused: boolean): void {
    for (const handler of [...this.focusHandlers]) handler(focused);
  }
  startDragging(): Promise<void> {
    this.drags += 1;
    return this.dragFailure === undefined ? Promise.resolve() : Promise.reject(this.dragFailure);
  }
  appVersion(): Promise<string> {
    return Promise.resolve(this.version);
  }
  openExternalUrl(url: string): Promise<void> {
    this.openedUrls.push(url);
    return this.openFailure === undefined ? Promise.resolve() : Promise.reject(this.openFailure);
  }
}

/**
 * The module mock that puts a fake bridge in place of the shell's:
 *   vi.mock("../core/bridge", () => fakeBridgeModule());
 */
export const fakeShell = { bridge: new FakeBridge(), present: true };

export function resetFakeShell(label: string | undefined = "main", present = true): FakeBridge {
  fakeShell.bridge = new FakeBridge();
  fakeShell.bridge.label = label;
  fakeShell.present = present;
  return fakeShell.bridge;
}

export function fakeBridgeModule() {
  return {
    getBridge: () => fakeShell.bridge,
    isNativePresent: () => fakeShell.present,
  };
}
