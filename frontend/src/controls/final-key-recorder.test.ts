import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../core/settings";
import { fakeShell, resetFakeShell } from "../test/fake-bridge";
import { FakeShortcutNative } from "../test/fake-shortcut";
import type { RecorderForm } from "./accelerator-recorder";
import { FinalKeyRecorder } from "./final-key-recorder";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let native: FakeShortcutNative;
const recorders: FinalKeyRecorder[] = [];

function stored(selectedKey: string, customKey: string | null, enabled = true): Settings {
  return { features: { afterDictationKey: { enabled, selectedKey, customKey } } };
}

function recorder(form: RecorderForm = "settings", settings = stored("enter", null)): FinalKeyRecorder {
  native.settings = settings;
  const made = new FinalKeyRecorder(form, (patch) => fakeShell.bridge.invoke("update_settings", { patch }));
  made.follow(settings);
  recorders.push(made);
  return made;
}

function press(code: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { code, key: code, bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
}

function patches(): unknown[] {
  return fakeShell.bridge.calls("update_settings").map((call) => call.args.patch);
}

beforeEach(() => {
  native = new FakeShortcutNative(resetFakeShell("settings"));
});
afterEach(() => {
  for (const made of recorders.splice(0)) made.cancel();
});

describe("after-dictation key recording", () => {
  it("records a key and writes it with its label, without touching the global shortcut", async () => {
    const made = recorder();
    made.start();
    expect(made.state.recording).toBe(true);
    press("Enter", { shiftKey: true });
    expect(made.state).toMatchObject({ recording: false, selectedKey: "shift-enter", customKey: "Shift + Enter" });
    await native.settle();
    expect(fakeShell.bridge.invokes.map((call) => call.cmd)).toEqual(["update_settings"]);
    expect(patches()).toEqual([{ features: { afterDictationKey: { selectedKey: "shift-enter", customKey: "Shift + Enter" } } }]);
    expect(press("KeyA").defaultPrevented).toBe(false);
  });

  it("knows the key its last recording saved, until the next start or apply; a failed save none", async () => {
    const made = recorder();
    made.start();
    press("Tab", { shiftKey: true });
    await native.settle();
    expect(made.state.recorded).toBe("shift-tab");
    made.start();
    expect(made.state.recorded).toBeNull();
    made.cancel();
    const applying = made.apply("enter");
    await native.settle();
    await applying;
    expect(made.state.recorded).toBeNull();
    native.failing.add("update_settings");
    made.start();
    press("Space");
    await native.settle();
    expect(made.state).toMatchObject({ recorded: null, error: { key: "settings.features.recordFinalKeySaveError" } });
  });

  it("an unreplayable key shows why and goes on recording; the next key clears it", async () => {
    const made = recorder();
    made.start();
    press("ShiftLeft", { shiftKey: true });
    expect(made.state).toMatchObject({ recording: true, error: null });
    press("Home");
    expect(made.state).toMatchObject({ recording: true, error: { key: "settings.features.recordFinalKeyUnsupported" } });
    press("F13");
    expect(made.state).toMatchObject({ recording: false, error: null, selectedKey: "physical:F13", customKey: "F13" });
  });

  it("a held Super key records the Command modifier", async () => {
    const made = recorder();
    made.start();
    press("OSLeft", { key: "Super" });
    expect(made.state.error).toBeNull();
    press("KeyK");
    expect(made.state).toMatchObject({ selectedKey: "physical:meta+KeyK", customKey: "Command + K" });
  });

  it("Escape cancels without writing", async () => {
    const made = recorder("settings", stored("tab", null));
    made.start();
    press("Escape");
    await native.settle();
    expect(made.state).toMatchObject({ recording: false, selectedKey: "tab" });
    expect(fakeShell.bridge.invokes).toEqual([]);
  });

  it("a failed save shows the last saved key again", async () => {
    const made = recorder("settings", stored("physical:meta+KeyK", "Command + K"));
    native.failing.add("update_settings");
    made.start();
    press("Tab");
    await native.settle();
    expect(made.state).toMatchObject({
      selectedKey: "physical:meta+KeyK",
      customKey: "Command + K",
      error: { key: "settings.features.recordFinalKeySaveError" },
    });
  });

  it("a settings copy that arrives during a save does not overwrite the shown key", async () => {
    const made = recorder();
    const saving = made.apply("shift-enter");
    made.follow(stored("enter", null));
    expect(made.state.selectedKey).toBe("shift-enter");
    await native.settle();
    await saving;
    made.follow(stored("", null));
    expect(made.state.selectedKey).toBe("enter");
  });

  it("the reset and the presets write the key with no label", async () => {
    const made = recorder("setup", stored("physical:F5", "F5"));
    const resetting = made.reset();
    await native.settle();
    await resetting;
    expect(patches()).toEqual([{ features: { afterDictationKey: { selectedKey: "enter", customKey: null } } }]);
  });
});

describe("when the key may not be recorded", () => {
  it.each([
    { form: "settings", supported: false, enabled: true, starts: false },
    { form: "settings", supported: true, enabled: false, starts: false },
    { form: "settings", supported: true, enabled: true, starts: true },
    { form: "setup", supported: false, enabled: true, starts: false },
    { form: "setup", supported: true, enabled: true, starts: true },
  ] as { form: RecorderForm; supported: boolean; enabled: boolean; starts: boolean }[])(
    "$form form, supported $supported, enabled $enabled: starts $starts",
    ({ form, supported, enabled, starts }) => {
      const made = recorder(form);
      made.setConditions({ supported, enabled });
      made.start();
      expect(made.state.recording).toBe(starts);
    },
  );

  it("switching the key off or losing support ends a recording and clears its error", () => {
    const made = recorder();
    made.setConditions({ supported: true, enabled: true });
    made.start();
    press("Home");
    made.setConditions({ supported: true, enabled: false });
    expect(made.state).toMatchObject({ recording: false, error: null });
    expect(press("Enter").defaultPrevented).toBe(false);
  });

  it("the setup form applies nothing while the language is unsupported", async () => {
    const made = recorder("setup");
    made.setConditions({ supported: false, enabled: true });
    await made.apply("shift-enter");
    expect(fakeShell.bridge.invokes).toEqual([]);
  });

  it("the settings form switches an unsupported key off once per time the condition begins", async () => {
    const made = recorder();
    const unsupported = { supported: false, enabled: true };
    made.setConditions(unsupported);
    made.setConditions(unsupported);
    await native.settle();
    expect(patches()).toEqual([{ features: { afterDictationKey: { enabled: false } } }]);

    made.setConditions({ supported: true, enabled: true });
    native.failing.add("update_settings");
    made.setConditions(unsupported);
    await native.settle();
    expect(patches()).toHaveLength(2);
    expect(made.state.error).toEqual({ key: "settings.features.recordFinalKeySaveError" });
  });

  it("the setup form never writes the key off", async () => {
    const made = recorder("setup");
    made.setConditions({ supported: false, enabled: true });
    await native.settle();
    expect(fakeShell.bridge.invokes).toEqual([]);
  });
});
