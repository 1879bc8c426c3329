// Shared by the main page's tests: rendering inside the language provider and answering calls by name.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nProvider } from "../i18n/I18nProvider";
import type { FakeBridge, PendingInvoke } from "../test/fake-bridge";
import { flush } from "../test/deferred";

export async function renderInProvider(ui: ReactNode) {
  const view = render(<I18nProvider>{ui}</I18nProvider>);
  await act(flush);
  return view;
}

const answered = new WeakSet<PendingInvoke>();

/** The calls of a command that have not been answered through `answer` yet. */
export function pending(bridge: FakeBridge, cmd: string): PendingInvoke[] {
  return bridge.calls(cmd).filter((call) => !answered.has(call));
}

/** Answers every pending call of `cmd` (with a value, or with a failure when `fail` is set). */
export async function answer(bridge: FakeBridge, cmd: string, value: unknown, fail = false): Promise<number> {
  const calls = pending(bridge, cmd);
  await act(async () => {
    for (const call of calls) {
      answered.add(call);
      if (fail) call.answer.reject(value);
      else call.answer.resolve(value);
    }
    await flush();
  });
  return calls.length;
}

/** Completes every subscription that is still waiting. */
export async function completeListens(bridge: FakeBridge): Promise<void> {
  await act(async () => {
    bridge.listens.forEach((_listen, index) => bridge.completeListen(index));
    await flush();
  });
}

export async function emit(bridge: FakeBridge, event: string, payload: unknown): Promise<void> {
  await act(async () => {
    bridge.emit(event, payload);
    await flush();
  });
}
