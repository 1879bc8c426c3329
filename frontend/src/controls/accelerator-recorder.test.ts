import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, resetFakeShell } from "../test/fake-bridge";
import { FakeShortcutNative } from "../test/fake-shortcut";
import { AcceleratorRecorder, type RecorderForm } from "./accelerator-recorder";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let native: FakeShortcutNative;
const recorders: AcceleratorRecorder[] = [];

function recorder(form: RecorderForm = "settings"): AcceleratorRecorder {
  const made = new AcceleratorRecorder(form, (patch) => fakeShell.bridge.invoke("update_settings", { patch }));
  recorders.push(made);
  return made;
}

function press(code: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { code, key: code, bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
}

/** A recorder of the settings form showing `native`'s shortcut, recording. */
async function recording(form: RecorderForm = "settings"): Promise<AcceleratorRecorder> {
  const made = recorder(form);
  made.follow(native.settings);
  made.start();
  await native.answer("suspend_shortcut_recording");
  expect(made.state.recording).toBe(true);
  expect(native.grabbed).toBeNull();
  return made;
}

function patches(): unknown[] {
  return fakeShell.bridge.calls("update_settings").map((call) => call.args.patch);
}

beforeEach(() => {
  native = new FakeShortcutNative(resetFakeShell("settings"), "Alt+Space");
});
afterEach(() => {
  for (const made of recorders.splice(0)) made.cancel();
});

describe("every way out of a recording leaves a shortcut grabbed", () => {
  it.each([
    { exit: "a recorded accelerator", leave: () => press("KeyK", { ctrlKey: true, shiftKey: true }), grabbed: "Control+Shift+K" },
    { exit: "Escape", leave: () => press("Escape"), grabbed: "Alt+Space" },
    { exit: "the window losing focus", leave: () => window.dispatchEvent(new Event("blur")), grabbed: "Alt+Space" },
    {
      exit: "the window being hidden",
      leave: () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
        document.dispatchEvent(new Event("visibilitychange"));
      },
      grabbed: "Alt+Space",
    },
    { exit: "a cancel (the clear mark, the pill losing focus, the control going away)", leave: (r: AcceleratorRecorder) => r.cancel(), grabbed: "Alt+Space" },
    {
      exit: "a refused accelerator",
      leave: () => {
        native.refused.add("Control+Shift+K");
        press("KeyK", { ctrlKey: true, shiftKey: true });
      },
      grabbed: "Alt+Space",
    },
    {
      exit: "a failed settings write",
      leave: () => {
        native.failing.add("update_settings");
        press("KeyK", { ctrlKey: true, shiftKey: true });
      },
      grabbed: "Alt+Space",
    },
  ])("$exit", async ({ leave, grabbed }) => {
    const made = await recording();
    leave(made);
    await native.settle();
    expect(made.state.recording).toBe(false);
    expect(native.grabbed).toBe(grabbed);
  });

  it("a suspension answered after the recording was cancelled restores instead of recording", async () => {
    const made = recorder();
    made.follow(native.settings);
    made.start();
    made.cancel();
    await native.answer("suspend_shortcut_recording");
    expect(native.grabbed).toBeNull();
    expect(made.state.recording).toBe(false);
    expect(native.pending().map((call) => call.cmd)).toEqual(["restore_shortcut_recording"]);
    await native.settle();
    expect(native.grabbed).toBe("Alt+Space");
    // No key listener was left behind: a key press is not taken.
    expect(press("KeyK", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it("a second start while the first suspension is pending restores the first", async () => {
    const made = recorder();
    made.follow(native.settings);
    made.start();
    made.cancel();
    made.start();
    await native.settle();
    expect(made.state.recording).toBe(true);
    expect(native.grabbed).toBeNull();
    press("Escape");
    await native.settle();
    expect(native.grabbed).toBe("Alt+Space");
  });
});

describe("recording", () => {
  it("takes every key first while recording, and none otherwise", async () => {
    const seen: string[] = [];
    const bubble = (event: KeyboardEvent) => seen.push(event.code);
    window.addEventListener("keydown", bubble);
    try {
      const made = recorder();
      made.follow(native.settings);
      expect(press("KeyA").defaultPrevented).toBe(false);
      made.start();
      await native.answer("suspend_shortcut_recording");
      const shift = press("ShiftLeft", { shiftKey: true });
      const plainLetter = press("KeyA");
      const commandEnter = press("Enter", { metaKey: true });
      expect([shift, plainLetter, commandEnter].map((event) => event.defaultPrevented)).toEqual([true, true, true]);
      expect(made.state.recording).toBe(true);
      press("Escape");
      expect(made.state.recording).toBe(false);
      press("KeyB");
      expect(seen).toEqual(["KeyA", "KeyB"]);
    } finally {
      window.removeEventListener("keydown", bubble);
    }
  });

  it("writes the shortcut, then registers it", async () => {
    const made = await recording();
    press("Space", { altKey: true, shiftKey: true });
    expect(made.state.shown).toBe("Alt+Shift+Space");
    await native.settle();
    expect(fakeShell.bridge.invokes.map((call) => call.cmd)).toEqual([
      "suspend_shortcut_recording",
      "update_settings",
      "set_shortcut",
    ]);
    expect(patches()).toEqual([{ dictation: { shortcut: { enabled: true, accelerator: "Alt+Shift+Space" } } }]);
    expect(native.grabbed).toBe("Alt+Shift+Space");
    expect(made.state).toMatchObject({ shown: "Alt+Shift+Space", error: null });
  });

  it("a held Super key counts as Command where the engine leaves metaKey off", async () => {
    const made = await recording();
    press("OSLeft", { key: "Super" });
    press("KeyK");
    await native.settle();
    expect(native.grabbed).toBe("Command+K");
    made.start();
    await native.answer("suspend_shortcut_recording");
    press("OSLeft", { key: "Super" });
    document.body.dispatchEvent(new KeyboardEvent("keyup", { code: "OSLeft", key: "Super", bubbles: true }));
    press("KeyJ", { ctrlKey: true });
    await native.settle();
    expect(native.grabbed).toBe("Control+J");
  });

  it("the same accelerator recorded again is still written and registered anew", async () => {
    const made = await recording();
    press("Space", { altKey: true });
    await native.settle();
    expect(fakeShell.bridge.calls("set_shortcut").map((call) => call.args)).toEqual([{ accelerator: "Alt+Space" }]);
    expect(native.grabbed).toBe("Alt+Space");
    expect(made.state.shown).toBe("Alt+Space");
  });

  it("knows the accelerator its last recording saved, until the next start or change", async () => {
    const made = await recording();
    press("KeyK", { ctrlKey: true, altKey: true });
    expect(made.state.recorded).toBeNull();
    await native.settle();
    expect(made.state.recorded).toBe("Control+Alt+K");
    made.start();
    expect(made.state.recorded).toBeNull();
    made.cancel();
    const applying = made.apply("Control+Command+D");
    await native.settle();
    await applying;
    expect(made.state).toMatchObject({ shown: "Control+Command+D", recorded: null });

    native.refused.add("Control+Shift+J");
    made.start();
    await native.answer("suspend_shortcut_recording");
    press("KeyJ", { ctrlKey: true, shiftKey: true });
    await native.settle();
    expect(made.state).toMatchObject({ recorded: null, error: { key: "onboarding.shortcut.unavailable" } });
  });

  it("a failed suspension shows that recording is unavailable", async () => {
    native.failing.add("suspend_shortcut_recording");
    const made = recorder();
    made.follow(native.settings);
    made.start();
    await native.settle();
    expect(made.state).toMatchObject({ recording: false, error: { key: "onboarding.shortcut.recordingUnavailable" } });
    expect(native.grabbed).toBe("Alt+Space");
    made.start();
    expect(made.state.error).toBeNull();
  });
});

describe("a refused or unsaved accelerator", () => {
  it.each([
    { form: "settings", stored: "Alt+Space", writeBack: { enabled: true, accelerator: "Alt+Space" } },
    { form: "settings", stored: null, writeBack: { enabled: false, accelerator: null } },
    { form: "setup", stored: "Control+Command+D", writeBack: { enabled: true, accelerator: "Control+Command+D" } },
  ] as { form: RecorderForm; stored: string | null; writeBack: object }[])(
    "$form form with $stored shows and writes back the previous value",
    async ({ form, stored, writeBack }) => {
      native = new FakeShortcutNative(resetFakeShell("settings"), stored);
      native.refused.add("Control+Shift+K");
      const made = recorder(form);
      made.follow(native.settings);
      made.start();
      await native.answer("suspend_shortcut_recording");
      press("KeyK", { ctrlKey: true, shiftKey: true });
      await native.settle();
      expect(made.state.shown).toBe(stored);
      expect(made.state.error).toEqual({ key: "onboarding.shortcut.unavailable", params: { shortcut: "\u2066Ctrl+Shift+K\u2069" } });
      expect(patches()).toEqual([
        { dictation: { shortcut: { enabled: true, accelerator: "Control+Shift+K" } } },
        { dictation: { shortcut: writeBack } },
      ]);
      expect(native.grabbed).toBe(stored);
    },
  );

  it("a failed write restores the suspended shortcut and never registers the new one", async () => {
    native.failing.add("update_settings");
    const made = await recording();
    press("KeyK", { ctrlKey: true, shiftKey: true });
    await native.settle();
    expect(fakeShell.bridge.invokes.map((call) => call.cmd)).toEqual([
      "suspend_shortcut_recording",
      "update_settings",
      "restore_shortcut_recording",
      "update_settings",
    ]);
    expect(made.state.error?.key).toBe("onboarding.shortcut.unavailable");
    expect(native.grabbed).toBe("Alt+Space");
  });

  it("a settings copy that arrives while a change is saved does not overwrite the shown value", async () => {
    const made = await recording();
    press("KeyK", { ctrlKey: true, shiftKey: true });
    made.follow({ dictation: { shortcut: { enabled: true, accelerator: "Alt+Space" } } });
    expect(made.state.shown).toBe("Control+Shift+K");
    await native.settle();
    made.follow(native.settings);
    expect(made.state.shown).toBe("Control+Shift+K");
    made.follow({ dictation: { shortcut: { enabled: false, accelerator: "Control+Shift+K" } } });
    expect(made.state.shown).toBeNull();
  });
});

describe("presets, reset and removal", () => {
  it("choosing the preset that is already set does nothing", async () => {
    const made = recorder("setup");
    made.follow(native.settings);
    await made.apply("Alt+Space");
    expect(fakeShell.bridge.invokes).toEqual([]);
  });

  it("the setup form reads its starting value once, unless the user applied one first", async () => {
    native.settings = { dictation: { shortcut: { enabled: false, accelerator: "Control+Command+D" } } };
    const made = recorder("setup");
    const loading = made.loadStartingValue();
    await native.answer("get_settings");
    await loading;
    expect(made.state.shown).toBe("Control+Command+D");

    const other = recorder("setup");
    const late = other.loadStartingValue();
    const applying = other.apply("Control+Command+D");
    await native.settle();
    await Promise.all([late, applying]);
    expect(other.state.shown).toBe("Control+Command+D");
    native.settings = { dictation: { shortcut: { enabled: true, accelerator: null } } };
    const reread = other.loadStartingValue();
    await native.settle();
    await reread;
    expect(other.state.shown).toBe("Control+Command+D");
  });

  it("the setup form's clear mark resets to Alt+Space", async () => {
    native = new FakeShortcutNative(resetFakeShell("main"), "Control+Command+D");
    const made = recorder("setup");
    made.follow(native.settings);
    const clearing = made.clear();
    await native.settle();
    await clearing;
    expect(native.grabbed).toBe("Alt+Space");
    expect(patches()).toEqual([{ dictation: { shortcut: { enabled: true, accelerator: "Alt+Space" } } }]);
  });

  it("removal writes the shortcut off, then clears it", async () => {
    const made = recorder();
    made.follow(native.settings);
    const clearing = made.clear();
    expect(made.state.shown).toBeNull();
    await native.settle();
    await clearing;
    expect(patches()).toEqual([{ dictation: { shortcut: { enabled: false, accelerator: null } } }]);
    expect(native.current).toBeNull();
    const again = made.clear();
    await again;
    expect(fakeShell.bridge.calls("clear_shortcut")).toHaveLength(1);
  });

  it.each(["update_settings", "clear_shortcut"])("a failed removal (%s) writes back and registers the previous one", async (failing) => {
    const made = recorder();
    made.follow(native.settings);
    native.failing.add(failing);
    const clearing = made.clear();
    await native.settle();
    native.failing.clear();
    await native.settle();
    await clearing;
    expect(made.state).toMatchObject({ shown: "Alt+Space", error: { key: "settings.dictation.clearShortcutError" } });
    expect(native.grabbed).toBe("Alt+Space");
  });
});

describe("a stored shortcut the application does not hold", () => {
  const UNAVAILABLE = { key: "onboarding.shortcut.unavailable", params: { shortcut: "\u2066Alt+Space\u2069" } };

  /** A recorder of `form` that knows the stored settings, with its registration check answered. */
  async function checked(form: RecorderForm): Promise<AcceleratorRecorder> {
    const made = recorder(form);
    if (form === "setup") {
      void made.loadStartingValue();
      await native.answer("get_settings");
    } else {
      made.follow(native.settings);
      void made.checkRegistration();
    }
    await native.answer("active_shortcut");
    return made;
  }

  it.each<RecorderForm>(["settings", "setup"])("shows as unavailable in the %s form until the next attempt", async (form) => {
    native.current = null;
    const made = await checked(form);
    expect(made.state.shown).toBe("Alt+Space");
    expect(made.state.error).toEqual(UNAVAILABLE);
    made.start();
    expect(made.state.error).toBeNull();
    await native.answer("suspend_shortcut_recording");
    press("KeyJ", { ctrlKey: true, shiftKey: true });
    await native.settle();
    expect(made.state).toMatchObject({ shown: "Control+Shift+J", error: null });
    void made.checkRegistration();
    await native.answer("active_shortcut");
    expect(made.state.error).toBeNull();
  });

  it.each([
    { case: "held", held: "Alt+Space", settings: undefined, error: null },
    { case: "switched off", held: null, settings: { dictation: { shortcut: { enabled: false, accelerator: "Alt+Space" } } }, error: null },
    { case: "a failed read", held: null, settings: undefined, error: null, fails: true },
  ])("shows nothing when the shortcut is $case", async ({ held, settings, error, fails }) => {
    native.current = held;
    if (settings) native.settings = settings;
    if (fails) native.failing.add("active_shortcut");
    const made = await checked("settings");
    expect(made.state.error).toEqual(error);
  });

  it("a check answered after an attempt began, or after the stored shortcut changed, is dropped", async () => {
    native.current = null;
    const made = recorder();
    made.follow(native.settings);
    void made.checkRegistration();
    made.start();
    await native.answer("active_shortcut");
    expect(made.state.error).toBeNull();
    made.cancel();
    await native.settle();

    void made.checkRegistration();
    made.follow({ dictation: { shortcut: { enabled: true, accelerator: "Control+Command+D" } } });
    await native.answer("active_shortcut");
    expect(made.state.error).toBeNull();
  });

  it("the line goes when the window comes back and the application holds the shortcut, or another is stored", async () => {
    native.current = null;
    const made = await checked("settings");
    expect(made.state.error).toEqual(UNAVAILABLE);
    native.current = "Alt+Space";
    void made.checkRegistration();
    await native.answer("active_shortcut");
    expect(made.state.error).toBeNull();

    native.current = null;
    void made.checkRegistration();
    await native.answer("active_shortcut");
    expect(made.state.error).toEqual(UNAVAILABLE);
    made.follow({ dictation: { shortcut: { enabled: true, accelerator: "Control+Command+D" } } });
    expect(made.state).toMatchObject({ shown: "Control+Command+D", error: null });
  });
});
