import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/deferred";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import type { Settings } from "./settings";
import { useSettingsSync } from "./useSettingsSync";
import type { SettingsSyncOptions } from "./settings-sync";

vi.mock("./bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

const stored: Settings = { general: { appearance: "light" } };
const newer: Settings = { general: { appearance: "dark" } };

function Probe(props: SettingsSyncOptions) {
  useSettingsSync(props);
  return null;
}

function mount(options: Partial<SettingsSyncOptions> = {}) {
  const onSnapshot = vi.fn();
  const onError = vi.fn();
  const view = render(<Probe onSnapshot={onSnapshot} onError={onError} {...options} />);
  return { onSnapshot, onError, view };
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("settings");
});
afterEach(cleanup);

describe("settings sync order", () => {
  it("subscribes first and reads the settings only once the subscription is in place", async () => {
    const { onSnapshot } = mount();
    await flush();
    expect(bridge.listens.map((l) => l.event)).toEqual(["settings-changed"]);
    expect(bridge.calls("get_settings")).toHaveLength(0);

    await act(async () => bridge.completeListen());
    expect(bridge.calls("get_settings")).toHaveLength(1);
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve(stored));
    expect(onSnapshot.mock.calls).toEqual([[stored, "initial"]]);
  });

  it("drops the initial answer when a change arrived while it was pending", async () => {
    const { onSnapshot } = mount();
    await act(async () => bridge.completeListen());
    await act(async () => bridge.emit("settings-changed", { settings: newer, origin: "main" }));
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve(stored));
    expect(onSnapshot.mock.calls).toEqual([[newer, "change"]]);
  });

  it("skips the initial read when a change arrives before the subscription completes", async () => {
    const { onSnapshot } = mount();
    await act(async () => bridge.emit("settings-changed", { settings: newer, origin: "headless-cli" }));
    await act(async () => bridge.completeListen());
    expect(bridge.calls("get_settings")).toHaveLength(0);
    expect(onSnapshot.mock.calls).toEqual([[newer, "change"]]);
  });

  it("drops a failed initial read that a change overtook", async () => {
    const { onSnapshot, onError } = mount();
    await act(async () => bridge.completeListen());
    await act(async () => bridge.emit("settings-changed", { settings: newer, origin: "main" }));
    await act(async () => bridge.calls("get_settings")[0]!.answer.reject("boom"));
    expect(onError).not.toHaveBeenCalled();
    expect(onSnapshot.mock.calls).toEqual([[newer, "change"]]);
  });
});

describe("settings sync origins", () => {
  it.each([
    { includeOwn: false, origin: "settings", delivered: false },
    { includeOwn: false, origin: "main", delivered: true },
    { includeOwn: false, origin: "headless-cli", delivered: true },
    { includeOwn: true, origin: "settings", delivered: true },
  ])("includeOwn $includeOwn, origin $origin: delivered $delivered", async ({ includeOwn, origin, delivered }) => {
    const { onSnapshot } = mount({ includeOwn });
    await act(async () => bridge.completeListen());
    await act(async () => bridge.emit("settings-changed", { settings: newer, origin }));
    expect(onSnapshot.mock.calls).toEqual(delivered ? [[newer, "change"]] : []);
    // An ignored own change does not make the initial answer obsolete.
    expect(bridge.calls("get_settings")).toHaveLength(1);
  });
});

describe("settings sync failures and unmount", () => {
  it("reports a failed subscription and still loads", async () => {
    const { onSnapshot, onError } = mount();
    await act(async () => bridge.listens[0]!.answer.reject("no events"));
    expect(onError.mock.calls).toEqual([["no events", "subscribe"]]);
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve(stored));
    expect(onSnapshot.mock.calls).toEqual([[stored, "initial"]]);
  });

  it("reports a failed initial read with the phase load", async () => {
    const { onSnapshot, onError } = mount();
    await act(async () => bridge.completeListen());
    await act(async () => bridge.calls("get_settings")[0]!.answer.reject("read failed"));
    expect(onError.mock.calls).toEqual([["read failed", "load"]]);
    expect(onSnapshot).not.toHaveBeenCalled();
  });

  it("unsubscribes at once a subscription that completes after the unmount", async () => {
    const { onSnapshot, view } = mount();
    view.unmount();
    await act(async () => bridge.completeListen());
    expect(bridge.listens[0]!.unsubscribed).toBe(true);
    expect(bridge.calls("get_settings")).toHaveLength(0);
    expect(onSnapshot).not.toHaveBeenCalled();
  });

  it("stops delivering and unsubscribes on unmount; a late answer is dropped", async () => {
    const { onSnapshot, onError, view } = mount();
    await act(async () => bridge.completeListen());
    view.unmount();
    expect(bridge.listens[0]!.unsubscribed).toBe(true);
    await act(async () => bridge.calls("get_settings")[0]!.answer.reject("late"));
    expect(onSnapshot).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it("outside the shell subscribes to nothing and reports the failed read", async () => {
    bridge = resetFakeShell(undefined, false);
    const { onError } = mount();
    await flush();
    expect(bridge.listens).toHaveLength(0);
    await act(async () => bridge.calls("get_settings")[0]!.answer.reject("not in shell"));
    expect(onError.mock.calls).toEqual([["not in shell", "load"]]);
  });

  it("does nothing while disabled", async () => {
    mount({ enabled: false });
    await flush();
    expect(bridge.listens).toHaveLength(0);
    expect(bridge.invokes).toHaveLength(0);
  });
});

describe("settings sync options", () => {
  it("uses the latest callbacks without subscribing again", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Probe onSnapshot={first} />);
    await act(async () => bridge.completeListen());
    view.rerender(<Probe onSnapshot={second} />);
    await act(async () => bridge.emit("settings-changed", { settings: newer, origin: "main" }));
    expect(bridge.listens).toHaveLength(1);
    expect(first).not.toHaveBeenCalled();
    expect(second.mock.calls).toEqual([[newer, "change"]]);
  });

  it("restarts when includeOwn changes", async () => {
    const onSnapshot = vi.fn();
    const view = render(<Probe onSnapshot={onSnapshot} />);
    await act(async () => bridge.completeListen());
    view.rerender(<Probe onSnapshot={onSnapshot} includeOwn />);
    await act(async () => bridge.completeListen());
    expect(bridge.listens[0]!.unsubscribed).toBe(true);
    expect(bridge.listens[1]!.unsubscribed).toBe(false);
    expect(bridge.calls("get_settings")).toHaveLength(2);
  });
});
