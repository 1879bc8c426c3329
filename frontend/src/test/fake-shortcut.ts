// The native side of the shortcut commands and of the settings, answering the fake bridge's pending
// calls one at a time with what the desktop application would do, so a test decides the order of the
// answers and can ask at any point which shortcut the system has grabbed.
import type { Settings } from "../core/settings";
import type { FakeBridge, PendingInvoke } from "./fake-bridge";
import { flush } from "./deferred";

function mergePatch(target: unknown, patch: unknown): unknown {
  if (typeof patch !== "object" || patch === null || Array.isArray(patch)) return patch;
  const result: Record<string, unknown> =
    typeof target === "object" && target !== null && !Array.isArray(target) ? { ...(target as Record<string, unknown>) } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete result[key];
    else result[key] = mergePatch(result[key], value);
  }
  return result;
}

export class FakeShortcutNative {
  current: string | null;
  suspended = false;
  settings: Settings;
  /** Accelerators the system refuses to grab (taken by another application). */
  readonly refused = new Set<string>();
  /** Commands that fail whatever their arguments. */
  readonly failing = new Set<string>();
  private readonly answered = new Set<PendingInvoke>();

  constructor(
    readonly bridge: FakeBridge,
    accelerator: string | null = "Alt+Space",
  ) {
    this.current = accelerator;
    this.settings = { dictation: { shortcut: { enabled: accelerator !== null, accelerator } } };
  }

  /** The accelerator the system listens to now, none while suspended. */
  get grabbed(): string | null {
    return this.suspended ? null : this.current;
  }

  pending(cmd?: string): PendingInvoke[] {
    return this.bridge.invokes.filter((call) => !this.answered.has(call) && (cmd === undefined || call.cmd === cmd));
  }

  /** Answers the oldest pending call (of `cmd` when given), then lets its continuations run. */
  async answer(cmd?: string): Promise<PendingInvoke> {
    const call = this.pending(cmd)[0];
    if (!call) throw new Error(`no pending call${cmd ? ` of ${cmd}` : ""}`);
    this.answered.add(call);
    try {
      call.answer.resolve(this.run(call));
    } catch (error) {
      call.answer.reject(error);
    }
    await flush();
    return call;
  }

  /** Answers every call, including those the answers lead to, in the order they were made. */
  async settle(): Promise<void> {
    for (let guard = 0; this.pending().length > 0; guard += 1) {
      if (guard > 100) throw new Error("the calls never settle");
      await this.answer();
    }
  }

  private run(call: PendingInvoke): unknown {
    if (this.failing.has(call.cmd)) throw `${call.cmd} failed`;
    switch (call.cmd) {
      case "get_settings":
        return this.settings;
      case "update_settings":
        this.settings = mergePatch(this.settings, call.args.patch) as Settings;
        return this.settings;
      case "suspend_shortcut_recording":
        if (this.current !== null) this.suspended = true;
        return null;
      case "restore_shortcut_recording":
        if (this.suspended && this.current !== null && this.refused.has(this.current)) {
          throw `shortcut restore failed: could not register '${this.current}': taken`;
        }
        this.suspended = false;
        return null;
      case "set_shortcut":
        return this.setShortcut(String(call.args.accelerator));
      case "clear_shortcut":
        this.current = null;
        this.suspended = false;
        return null;
      case "active_shortcut":
        return this.current;
      default:
        throw `unexpected command ${call.cmd}`;
    }
  }

  private setShortcut(accelerator: string): null {
    if (accelerator === this.current && !this.suspended) return null;
    if (this.refused.has(accelerator)) {
      this.suspended = false;
      throw `shortcut conflict: could not register '${accelerator}': taken`;
    }
    this.current = accelerator;
    this.suspended = false;
    return null;
  }
}
