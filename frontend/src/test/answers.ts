// Answers a fake bridge's calls and subscriptions by hand inside React's `act`, oldest first, each once.
import { act } from "@testing-library/react";
import { flush } from "./deferred";
import type { FakeBridge, PendingInvoke, PendingListen } from "./fake-bridge";

export class Answers {
  private readonly calls = new Set<PendingInvoke>();
  private readonly listens = new Set<PendingListen>();

  constructor(private readonly bridge: FakeBridge) {}

  pending(cmd: string): PendingInvoke[] {
    return this.bridge.calls(cmd).filter((call) => !this.calls.has(call));
  }

  /** Answers the oldest unanswered call of `cmd` with a value, or fails it with one. */
  async answer(cmd: string, value: unknown, fail = false): Promise<void> {
    const call = this.pending(cmd)[0];
    if (!call) throw new Error(`no pending ${cmd}`);
    this.calls.add(call);
    await act(async () => {
      if (fail) call.answer.reject(value);
      else call.answer.resolve(value);
      await flush();
    });
  }

  /** Completes every subscription made so far, and those they lead to. */
  async completeListens(): Promise<void> {
    await act(async () => {
      for (let round = 0; round < 3; round += 1) {
        this.bridge.listens.forEach((entry, index) => {
          if (this.listens.has(entry)) return;
          this.listens.add(entry);
          this.bridge.completeListen(index);
        });
        await flush();
      }
    });
  }
}
