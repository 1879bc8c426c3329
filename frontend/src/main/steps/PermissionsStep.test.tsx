import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../../test/fake-bridge";
import { flush } from "../../test/deferred";
import { answer, completeListens, pending, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = resetFakeShell("main");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function mountPermissions(start: 7 | 8 = 7) {
  await renderInProvider(<Assistant start={start} />);
  await completeListens(bridge);
}

const row = (kind: string) => document.querySelector<HTMLElement>(`[data-permission="${kind}"]`)!;
const rowText = (kind: string) => row(kind).querySelector(".card-sub")!.textContent;
const rowButtons = (kind: string) => within(row(kind)).queryAllByRole("button").map((b) => b.textContent);
const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
const checks = (cmd: string) => bridge.calls(cmd).length;
const tick = (ms: number) => act(async () => {
  vi.advanceTimersByTime(ms);
  await flush();
});

describe("the permissions step", () => {
  it("checks both rows at once; both granted enables Continue", async () => {
    await mountPermissions();
    expect([checks("microphone_status"), checks("accessibility_status")]).toEqual([1, 1]);
    expect(continueButton().disabled).toBe(true);
    await answer(bridge, "microphone_status", "granted");
    await answer(bridge, "accessibility_status", "granted");
    expect([rowText("microphone"), rowText("accessibility")]).toEqual(["Enabled", "Enabled"]);
    expect(within(row("microphone")).getByText("Granted")).toBeTruthy();
    expect(rowButtons("microphone")).toEqual([]);
    expect(continueButton().disabled).toBe(false);
  });

  it("a failed microphone check reads Access denied with only Desktop Settings, and stops polling", async () => {
    await mountPermissions();
    await answer(bridge, "microphone_status", "no capture", true);
    expect(rowText("microphone")).toBe("Access denied");
    expect(rowButtons("microphone")).toEqual(["Desktop Settings"]);
    await tick(3000);
    expect(checks("microphone_status")).toBe(1);
  });

  it("polls every second while undecided, and checks again on every kind of focus", async () => {
    await mountPermissions();
    await answer(bridge, "microphone_status", "notDetermined");
    await answer(bridge, "accessibility_status", "granted");
    await tick(1000);
    expect([checks("microphone_status"), checks("accessibility_status")]).toEqual([2, 1]);
    await answer(bridge, "microphone_status", "notDetermined");
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
      bridge.focus(true);
      bridge.focus(false);
      await flush();
    });
    expect([checks("microphone_status"), checks("accessibility_status")]).toEqual([5, 4]);
  });

  it("a microphone request shows Requesting access… with Enable disabled, then the answer", async () => {
    await mountPermissions();
    await answer(bridge, "microphone_status", "notDetermined");
    fireEvent.click(within(row("microphone")).getByRole("button", { name: "Enable Microphone" }));
    expect(rowText("microphone")).toBe("Requesting access…");
    expect((within(row("microphone")).getByRole("button", { name: "Enable Microphone" }) as HTMLButtonElement).disabled).toBe(true);
    await answer(bridge, "request_microphone", "granted");
    expect(rowText("microphone")).toBe("Enabled");
  });

  it("announces each request in a status region that was there before it, and again after one ended without a grant", async () => {
    await mountPermissions();
    const region = screen.getByRole("status");
    expect(region.textContent).toBe("");
    await answer(bridge, "microphone_status", "notDetermined");
    await answer(bridge, "accessibility_status", "notDetermined");

    const said: string[] = [];
    const hear = async (action: () => Promise<unknown> | void) => {
      await action();
      said.push(screen.getByRole("status").textContent ?? "");
    };
    const enable = (title: string) => () => void fireEvent.click(screen.getByRole("button", { name: `Enable ${title}` }));
    await hear(enable("Accessibility"));
    await hear(() => answer(bridge, "request_accessibility", "notDetermined"));
    await hear(enable("Accessibility"));
    await hear(enable("Microphone"));
    await hear(() => answer(bridge, "request_microphone", "granted"));
    expect(said).toEqual([
      "Requesting Accessibility access…",
      "",
      "Requesting Accessibility access…",
      "Requesting Microphone access…",
      "Microphone access granted.",
    ]);
    // The same element throughout: a region added with its text is not read out.
    expect(screen.getByRole("status")).toBe(region);
  });

  it("each row's status, where the focus goes when Enable turns off or away, is a group named by its permission", async () => {
    await mountPermissions();
    await answer(bridge, "microphone_status", "notDetermined");
    await answer(bridge, "accessibility_status", "granted");
    fireEvent.click(screen.getByRole("button", { name: "Enable Microphone" }));
    const microphone = screen.getByRole("group", { name: "Microphone", description: "Requesting access…" });
    const accessibility = screen.getByRole("group", { name: "Accessibility", description: "Enabled" });
    expect([microphone, accessibility].map((group) => [group.tabIndex, group.hasAttribute("data-focus-status")])).toEqual([
      [-1, true],
      [-1, true],
    ]);
  });

  it("Accessibility: returning from the desktop's settings without access blocks the row; Restart stores 7 and relaunches", async () => {
    const open = vi.spyOn(bridge, "openExternalUrl");
    await mountPermissions();
    await answer(bridge, "accessibility_status", "notDetermined");
    expect(rowText("accessibility")).toBe("Not yet enabled");
    fireEvent.click(within(row("accessibility")).getByRole("button", { name: "Desktop Settings" }));
    await act(flush);
    expect(open).toHaveBeenCalledWith("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    await answer(bridge, "accessibility_status", "notDetermined");
    expect(rowText("accessibility")).toBe("Check that the X display offers XTEST, then return here.");
    expect(rowButtons("accessibility")).toEqual(["Desktop Settings", "Restart"]);

    fireEvent.click(within(row("accessibility")).getByRole("button", { name: "Restart" }));
    expect(bridge.calls("update_settings").map((call) => call.args.patch)).toEqual([{ general: { onboardingResumeStep: 7 } }]);
    expect(checks("restart_kestro")).toBe(0);
    await answer(bridge, "update_settings", {});
    expect(checks("restart_kestro")).toBe(1);
  });

  it("Restart does not relaunch when the resume step could not be stored", async () => {
    await mountPermissions();
    await answer(bridge, "accessibility_status", "notDetermined");
    fireEvent.click(within(row("accessibility")).getByRole("button", { name: "Desktop Settings" }));
    await act(flush);
    await answer(bridge, "accessibility_status", "notDetermined");
    fireEvent.click(within(row("accessibility")).getByRole("button", { name: "Restart" }));
    await answer(bridge, "update_settings", "disk full", true);
    expect(checks("restart_kestro")).toBe(0);
  });

  it("an Accessibility request after a prompt is not blocked until a check after an attempt", async () => {
    await mountPermissions();
    await answer(bridge, "accessibility_status", "notDetermined");
    fireEvent.click(within(row("accessibility")).getByRole("button", { name: "Enable Accessibility" }));
    await answer(bridge, "request_accessibility", "notDetermined");
    expect(rowText("accessibility")).toBe("Not yet enabled");
    // The next plain check counts as after the attempt: the user was prompted.
    await tick(1000);
    await answer(bridge, "accessibility_status", "notDetermined");
    expect(rowText("accessibility")).toBe("Check that the X display offers XTEST, then return here.");
  });

  it("answers that arrive after the step was left are dropped", async () => {
    await mountPermissions();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await answer(bridge, "microphone_status", "granted");
    await answer(bridge, "accessibility_status", "granted");
    await tick(3000);
    expect([checks("microphone_status"), checks("accessibility_status")]).toEqual([1, 1]);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await act(flush);
    expect(rowText("microphone")).toBe("Not yet enabled");
    expect(pending(bridge, "microphone_status")).toHaveLength(1);
  });
});
