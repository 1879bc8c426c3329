import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../../test/fake-bridge";
import { answer, completeListens, emit, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
});
afterEach(cleanup);

async function mountAllSet(home = false) {
  const view = await renderInProvider(<Assistant start={9} home={home} />);
  await completeListens(bridge);
  return view;
}

const hint = () => document.querySelector(".shortcut-glyphs")?.textContent;
const startButton = () => screen.getByRole("button", { name: /Start Dictating|Starting/ });

describe("the all-set screen", () => {
  it.each([
    ["the stored shortcut", { dictation: { shortcut: { accelerator: "Control+Command+D" } } }, false, "Ctrl+Super+D"],
    ["no stored shortcut", { dictation: { shortcut: { accelerator: null } } }, false, "Alt+Space"],
    ["a failed write", "disk full", true, "Alt+Space"],
  ])("marks setup complete on entry and shows %s", async (_name, answerValue, fails, glyphs) => {
    await mountAllSet();
    expect(bridge.calls("update_settings").map((call) => call.args.patch)).toEqual([{ general: { onboardingCompleted: true } }]);
    await answer(bridge, "update_settings", answerValue, fails);
    expect(hint()).toBe(glyphs);
  });

  it("the home view marks setup complete again", async () => {
    await mountAllSet(true);
    expect(bridge.calls("update_settings").map((call) => call.args.patch)).toEqual([{ general: { onboardingCompleted: true } }]);
  });

  it.each([
    ["starts and closes the window", false, 1],
    ["leaves the window open when the toggle fails", true, 0],
  ])("Start Dictating %s", async (_name, fails, closes) => {
    const close = vi.spyOn(bridge, "closeCurrentWindow");
    await mountAllSet();
    fireEvent.click(startButton());
    expect(startButton().textContent).toBe("Starting...");
    expect((startButton() as HTMLButtonElement).disabled).toBe(true);
    await answer(bridge, "toggle_dictation", fails ? "no model" : null, fails);
    expect(close).toHaveBeenCalledTimes(closes);
    expect(startButton().textContent).toBe("Start Dictating");
  });

  it("any engine state clears Starting... while the toggle is still pending", async () => {
    await mountAllSet();
    fireEvent.click(startButton());
    await emit(bridge, "engine://state", { phase: "recording" });
    expect(startButton().textContent).toBe("Start Dictating");
  });

  it.each([
    ["opens the settings window, then closes the main window", false, 1],
    ["keeps the main window when the settings window does not open", true, 0],
  ])("Open Settings %s", async (_name, fails, closes) => {
    const close = vi.spyOn(bridge, "closeCurrentWindow");
    await mountAllSet();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    await answer(bridge, "open_settings_window", fails ? "no window" : null, fails);
    expect(close).toHaveBeenCalledTimes(closes);
  });
});

describe("the all-set screen and the shortcut the application holds", () => {
  const unavailable = (keys: string) => `\u2066${keys}\u2069 is unavailable — it may already be in use. Try another.`;
  const alert = () => screen.queryByRole("alert")?.textContent ?? null;

  async function shownWith(shortcut: object, held: unknown, home = false, heldFails = false) {
    await mountAllSet(home);
    await answer(bridge, "update_settings", { dictation: { shortcut } });
    await answer(bridge, "active_shortcut", held, heldFails);
  }

  it.each([
    ["held: the hint names it", { enabled: true, accelerator: "Control+Command+D" }, "Control+Command+D", false, "Ctrl+Super+D", null],
    ["none held: the line in its place", { enabled: true, accelerator: null }, null, false, undefined, unavailable("Alt+Space")],
    ["none held, in the home view", { enabled: true, accelerator: "Control+Command+D" }, null, true, undefined, unavailable("Ctrl+Super+D")],
    ["switched off, so none asked for", { enabled: false, accelerator: null }, null, false, "Alt+Space", null],
  ])("%s", async (_name, shortcut, held, home, glyphs, line) => {
    await shownWith(shortcut, held, home);
    expect(bridge.calls("active_shortcut")).toHaveLength(1);
    expect(hint()).toBe(glyphs);
    expect(alert()).toBe(line);
    expect(screen.getByText(/Kestro runs entirely on your/)).toBeTruthy();
  });

  it("a failed question keeps the hint", async () => {
    await shownWith({ enabled: true, accelerator: null }, "no shortcut layer", false, true);
    expect(hint()).toBe("Alt+Space");
    expect(alert()).toBeNull();
  });

  it("asks again when the window comes back, and names the shortcut once it is held", async () => {
    await shownWith({ enabled: true, accelerator: null }, null);
    expect(alert()).toBe(unavailable("Alt+Space"));
    fireEvent.focus(window);
    await answer(bridge, "active_shortcut", "Alt+Space");
    expect(bridge.calls("active_shortcut")).toHaveLength(2);
    expect(alert()).toBeNull();
    expect(hint()).toBe("Alt+Space");
  });
});
