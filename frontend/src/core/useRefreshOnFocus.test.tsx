import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/deferred";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { useRefreshOnFocus } from "./useRefreshOnFocus";

vi.mock("./bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let bridge: FakeBridge;
let checks = 0;

function Probe({ poll, enabled = true }: { poll: boolean; enabled?: boolean }) {
  useRefreshOnFocus(() => (checks += 1), { poll, enabled });
  return null;
}

function setVisibility(state: DocumentVisibilityState): void {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(state);
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = resetFakeShell("settings");
  checks = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("refresh on focus", () => {
  it("checks at once and on every way the window gains focus", async () => {
    render(<Probe poll={false} />);
    await act(flush);
    expect(checks).toBe(1);
    const ways = [
      { gain: () => window.dispatchEvent(new Event("focus")), counts: true },
      { gain: () => setVisibility("visible"), counts: true },
      { gain: () => setVisibility("hidden"), counts: false },
      { gain: () => bridge.focus(true), counts: true },
      { gain: () => bridge.focus(false), counts: false },
    ];
    for (const { gain, counts } of ways) {
      const before = checks;
      gain();
      expect(checks - before).toBe(counts ? 1 : 0);
    }
  });

  it("polls while the condition holds, and stops when it ends or the component goes away", async () => {
    const view = render(<Probe poll />);
    await act(flush);
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(checks).toBe(4);
    view.rerender(<Probe poll={false} />);
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(checks).toBe(4);
    view.rerender(<Probe poll />);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(checks).toBe(5);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    window.dispatchEvent(new Event("focus"));
    bridge.focus(true);
    expect(checks).toBe(5);
  });

  it("does nothing while disabled", async () => {
    render(<Probe poll enabled={false} />);
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    window.dispatchEvent(new Event("focus"));
    expect(checks).toBe(0);
  });

  it("a failed focus subscription is printed and the rest goes on", async () => {
    const printed = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.focusFailure = "no focus events";
    render(<Probe poll />);
    await act(flush);
    expect(printed).toHaveBeenCalledWith("Failed to subscribe to window focus changes:", "no focus events");
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    window.dispatchEvent(new Event("focus"));
    expect(checks).toBe(3);
  });
});
