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
const startButton = () => screen.getByRole("button", { name: /Start Dictating|Stop Dictating|Starting/ });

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

  it.each([
    ["recording", "Stop Dictating"],
    ["error", "Start Dictating"],
  ])("any engine state clears Starting... while the toggle is still pending (%s)", async (phase, label) => {
    await mountAllSet();
    fireEvent.click(startButton());
    await emit(bridge, "engine://state", { phase });
    expect(startButton().textContent).toBe(label);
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
    ["switched off, so none asked for", { enabled: false, accelerator: null }, null, false, undefined, null],
  ])("%s", async (_name, shortcut, held, home, glyphs, line) => {
    await shownWith(shortcut, held, home);
    expect(bridge.calls("active_shortcut")).toHaveLength(1);
    expect(hint()).toBe(glyphs);
    expect(alert()).toBe(line);
    expect(screen.getByText(/Kestro runs entirely on your/)).toBeTruthy();
    // With no shortcut to press, the button is the way.
    expect(screen.queryByText(/^Start and stop dictation with the button below/) !== null).toBe(held === null);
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

  it("follows the settings: a shortcut switched off elsewhere is no longer said to be unavailable", async () => {
    await shownWith({ enabled: true, accelerator: null }, null);
    expect(alert()).toBe(unavailable("Alt+Space"));
    await emit(bridge, "settings-changed", { settings: { dictation: { shortcut: { enabled: false, accelerator: null } } }, origin: "headless-cli" });
    expect(alert()).toBeNull();
    expect(bridge.calls("active_shortcut")).toHaveLength(2);
    await answer(bridge, "active_shortcut", null);
    expect(alert()).toBeNull();
    expect(screen.getByText(/^Start and stop dictation with the button below/)).toBeTruthy();
  });
});

describe("the all-set screen's button while a dictation runs", () => {
  const button = () => startButton() as HTMLButtonElement;

  it("reads Stop Dictating whoever started the dictation, stops it and keeps the window", async () => {
    const close = vi.spyOn(bridge, "closeCurrentWindow");
    await mountAllSet(true);
    expect(button().textContent).toBe("Start Dictating");
    await answer(bridge, "engine_status", { modelReady: true, recording: true });
    expect(button().textContent).toBe("Stop Dictating");
    fireEvent.click(button());
    expect(bridge.calls("toggle_dictation")).toHaveLength(1);
    expect(button().disabled).toBe(true);
    await answer(bridge, "toggle_dictation", null);
    expect(close).not.toHaveBeenCalled();
    await emit(bridge, "engine://state", { phase: "transcribing" });
    expect(button().textContent).toBe("Stop Dictating");
    expect(button().disabled).toBe(true);
    await emit(bridge, "engine://state", { phase: "done" });
    expect(button().textContent).toBe("Start Dictating");
    expect(button().disabled).toBe(false);
  });

  it("follows the engine's reports over an older answer, and asks again after an error", async () => {
    await mountAllSet();
    await emit(bridge, "engine://state", { phase: "recording" });
    await answer(bridge, "engine_status", { recording: false });
    expect(button().textContent).toBe("Stop Dictating");
    // A failed segment: the dictation goes on, as the engine then says.
    await emit(bridge, "engine://state", { phase: "error", kind: "decode", message: "decode failed" });
    expect(button().textContent).toBe("Stop Dictating");
    await answer(bridge, "engine_status", { recording: true });
    expect(button().textContent).toBe("Stop Dictating");
    await emit(bridge, "engine://state", { phase: "error", kind: "mic", message: "the device went away" });
    await answer(bridge, "engine_status", { recording: false });
    expect(button().textContent).toBe("Start Dictating");
  });
});

describe("a failed dictation on the all-set screen", () => {
  const failure = () => document.querySelector(".start-failure")?.textContent ?? null;
  const MODEL = "en requires Parakeet TDT 0.6b v3; download it in Settings";

  it.each([
    ["the refusal first", false],
    ["the engine's report first", true],
  ])("a start the page asked for tells why, %s", async (_name, reportFirst) => {
    await mountAllSet();
    fireEvent.click(startButton());
    if (reportFirst) await emit(bridge, "engine://state", { phase: "error", kind: "model", message: MODEL });
    await answer(bridge, "toggle_dictation", MODEL, true);
    if (!reportFirst) {
      expect(failure()).toBe(`Dictation couldn't start. Try again. ${MODEL}`);
      await emit(bridge, "engine://state", { phase: "error", kind: "model", message: MODEL });
    }
    expect(failure()).toBe(`The speech model isn't ready. Download it in Settings and try again. ${MODEL}`);
    expect(document.querySelector(".start-failure")!.getAttribute("role")).toBe("alert");
    expect(bridge.closes).toBe(0);
    // Pressed again, the old failure goes.
    fireEvent.click(startButton());
    expect(failure()).toBeNull();
  });

  it("a failure the page did not ask for (the shortcut's) shows too, until a dictation records", async () => {
    await mountAllSet(true);
    await emit(bridge, "engine://state", {
      phase: "error",
      kind: "mic",
      message: "Kestro can\u2019t use the current microphone. Connect or select one, then try again.",
    });
    // One message, in the interface language: the engine's fixed sentence says the same again.
    expect(failure()).toBe("Kestro can't use the microphone. Check the sound server's microphone input.");
    await emit(bridge, "engine://state", { phase: "recording" });
    expect(failure()).toBeNull();
  });
});

describe("the all-set screen on a desktop without a tray icon", () => {
  const note = () => screen.queryByText(/^This desktop shows no tray icon/);

  it.each([
    ["no host", { shown: false }, true],
    ["a host", { shown: true }, false],
    ["a failed question", "no tray state", true],
  ])("%s: says whether closing keeps Kestro in the window list", async (_name, tray, shown) => {
    await mountAllSet(true);
    expect(note()).not.toBeNull();
    await answer(bridge, "tray_state", tray, typeof tray === "string");
    expect(note() !== null).toBe(shown);
  });

  it("follows the host as it comes and goes", async () => {
    await mountAllSet(true);
    await emit(bridge, "tray://state", { shown: true });
    expect(note()).toBeNull();
    await emit(bridge, "tray://state", { shown: false });
    expect(note()).not.toBeNull();
  });
});
