// The page bridge over the shell's wire, with native-ipc.js installed as the shell installs it.
import { beforeAll, describe, expect, it, vi } from "vitest";
import nativeIpcSource from "./native-ipc.js?raw";
import { getBridge, isNativePresent } from "./bridge";
import { getSettings, openSettingsWindow, updateSettings } from "./settings";

type Handler = { postMessage: (message: string) => Promise<unknown> };
const sent: { handler: string; message: unknown }[] = [];
let reply: (message: Record<string, unknown>) => unknown = () => JSON.stringify({ ok: true, result: null });

function handler(name: string): Handler {
  return {
    postMessage: (message: string) => {
      const parsed = JSON.parse(message) as Record<string, unknown>;
      sent.push({ handler: name, message: parsed });
      try {
        return Promise.resolve(reply(parsed));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}

beforeAll(() => {
  const install = (0, eval)(nativeIpcSource) as (label: string, version: string) => void;
  install("settings", "1.2.3");
  Object.assign(window, { webkit: { messageHandlers: { kestro: handler("kestro"), kestroShell: handler("kestroShell") } } });
});

describe("the bridge inside the shell", () => {
  it("is present and knows its window and version", async () => {
    expect(isNativePresent()).toBe(true);
    expect(getBridge().currentWindowLabel()).toBe("settings");
    await expect(getBridge().appVersion()).resolves.toBe("1.2.3");
  });

  it.each([
    { call: () => getBridge().invoke("get_settings"), handler: "kestro", message: { cmd: "get_settings", args: {} } },
    {
      call: () => getBridge().invoke("update_settings", { patch: { general: { appearance: "dark" } } }),
      handler: "kestro",
      message: { cmd: "update_settings", args: { patch: { general: { appearance: "dark" } } } },
    },
    { call: () => getSettings(), handler: "kestro", message: { cmd: "get_settings", args: {} } },
    {
      call: () => updateSettings({ general: { interfaceLanguage: null } }),
      handler: "kestro",
      message: { cmd: "update_settings", args: { patch: { general: { interfaceLanguage: null } } } },
    },
    { call: () => openSettingsWindow(), handler: "kestro", message: { cmd: "open_settings_window", args: {} } },
    { call: () => getBridge().closeCurrentWindow(), handler: "kestroShell", message: { op: "close_window", args: {} } },
    { call: () => getBridge().startDragging(), handler: "kestroShell", message: { op: "start_dragging", args: {} } },
    {
      call: () => getBridge().openExternalUrl("https://example.org/changelog"),
      handler: "kestroShell",
      message: { op: "open_url", args: { url: "https://example.org/changelog" } },
    },
  ])("sends $message on $handler", async ({ call, handler, message }) => {
    sent.length = 0;
    await call();
    expect(sent).toEqual([{ handler, message }]);
  });

  it.each([
    { envelope: { ok: true, result: { general: {} } }, outcome: { resolves: { general: {} } } },
    { envelope: { ok: true, result: null }, outcome: { resolves: null } },
    { envelope: { ok: true }, outcome: { resolves: null } },
    { envelope: { ok: false, error: "command not found" }, outcome: { rejects: "command not found" } },
  ])("answers $envelope as $outcome", async ({ envelope, outcome }) => {
    reply = () => JSON.stringify(envelope);
    const result = getBridge().invoke("x");
    if ("resolves" in outcome) await expect(result).resolves.toEqual(outcome.resolves);
    else await expect(result).rejects.toBe(outcome.rejects);
  });

  it("rejects with the plain text of a message the shell refused", async () => {
    reply = () => {
      throw new Error("handler gone");
    };
    await expect(getBridge().invoke("get_settings")).rejects.toBe("handler gone");
  });

  it.each([["not json"], [42], [JSON.stringify({ result: 1 })]])("rejects the malformed reply %s", async (bad) => {
    reply = () => bad;
    await expect(getBridge().invoke("get_settings")).rejects.toBe("invalid reply from the desktop shell");
  });

  it("delivers emitted events as records until unsubscribed, and focus changes", async () => {
    const events = vi.fn();
    const stop = await getBridge().listen("status-hud://state", events);
    const ipc = (window as unknown as { __KESTRO_IPC__: { emit(e: string, p: unknown): void; focusChanged(f: boolean): void } })
      .__KESTRO_IPC__;
    ipc.emit("status-hud://state", "transcribing");
    ipc.emit("other", 1);
    stop();
    ipc.emit("status-hud://state", "listening");
    expect(events.mock.calls).toEqual([[{ event: "status-hud://state", payload: "transcribing" }]]);

    const focus = vi.fn();
    const stopFocus = await getBridge().onCurrentWindowFocusChanged(focus);
    ipc.focusChanged(true);
    ipc.focusChanged(false);
    stopFocus();
    expect(focus.mock.calls).toEqual([[true], [false]]);
  });
});
