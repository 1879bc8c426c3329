import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../core/settings";
import { I18nProvider } from "../i18n/I18nProvider";
import { fakeShell, resetFakeShell } from "../test/fake-bridge";
import { FakeShortcutNative } from "../test/fake-shortcut";
import type { RecorderForm } from "./accelerator-recorder";
import { AcceleratorRecorderControl, FinalKeyRecorderControl, useAcceleratorRecorder, useFinalKeyRecorder } from "./recorders";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let native: FakeShortcutNative;
let escapesSeenByPage = 0;

const write = (patch: unknown) => fakeShell.bridge.invoke<Settings>("update_settings", { patch });

function Shortcut({ form, settings }: { form: RecorderForm; settings?: Settings }) {
  const { recorder, state } = useAcceleratorRecorder(form, { write, settings });
  // The settings page closes its window on Escape with a listener of this kind.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") escapesSeenByPage += 1;
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <>
      <AcceleratorRecorderControl recorder={recorder} state={state} />
      <button type="button">elsewhere</button>
    </>
  );
}

function FinalKey({ form, settings, supported = true }: { form: RecorderForm; settings?: Settings; supported?: boolean }) {
  const enabled = settings?.features?.afterDictationKey?.enabled !== false;
  const { recorder, state } = useFinalKeyRecorder(form, { write, settings, supported, enabled });
  return <FinalKeyRecorderControl recorder={recorder} state={state} />;
}

const settle = () => act(() => native.settle());

function key(code: string, init: KeyboardEventInit = {}): void {
  fireEvent.keyDown(document.activeElement ?? document.body, { code, key: code, ...init });
}

beforeEach(() => {
  native = new FakeShortcutNative(resetFakeShell("settings"), "Alt+Space");
  escapesSeenByPage = 0;
});
afterEach(cleanup);

describe("the shortcut control of the settings form", () => {
  it("records from the pill, and Escape ends only the recording", async () => {
    render(
      <I18nProvider>
        <Shortcut form="settings" settings={native.settings} />
      </I18nProvider>,
    );
    const pill = screen.getByRole("button", { name: /^Activation shortcut/ });
    expect(pill.textContent).toBe("Alt + Space");
    fireEvent.click(pill);
    await settle();
    expect(pill.textContent).toBe("Enter shortcut");
    expect(document.activeElement).toBe(pill);
    expect(screen.getByRole("button", { name: "Stop recording" })).toBeTruthy();
    key("Escape");
    await settle();
    expect(escapesSeenByPage).toBe(0);
    expect(pill.textContent).toBe("Alt + Space");
    expect(native.grabbed).toBe("Alt+Space");
    key("Escape");
    expect(escapesSeenByPage).toBe(1);
  });

  it("leaving the pill cancels; the clear mark keeps the focus and stops the recording", async () => {
    render(
      <I18nProvider>
        <Shortcut form="settings" settings={native.settings} />
      </I18nProvider>,
    );
    const pill = screen.getByRole("button", { name: /^Activation shortcut/ });
    fireEvent.click(pill);
    await settle();
    const clear = screen.getByRole("button", { name: "Stop recording" });
    const mouseDown = fireEvent.mouseDown(clear);
    expect(mouseDown).toBe(false);
    fireEvent.click(clear);
    await settle();
    expect(native.grabbed).toBe("Alt+Space");
    expect(fakeShell.bridge.calls("restore_shortcut_recording")).toHaveLength(1);

    fireEvent.click(pill);
    await settle();
    act(() => screen.getByRole("button", { name: "elsewhere" }).focus());
    await settle();
    expect(pill.textContent).toBe("Alt + Space");
    expect(native.grabbed).toBe("Alt+Space");
  });

  it("going away during a recording restores the shortcut", async () => {
    const view = render(
      <I18nProvider>
        <Shortcut form="settings" settings={native.settings} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: /^Activation shortcut/ }));
    await settle();
    expect(native.grabbed).toBeNull();
    view.unmount();
    await settle();
    expect(native.grabbed).toBe("Alt+Space");
  });

  it("a disabled shortcut shows Click to record without a clear mark; recording one enables it", async () => {
    native = new FakeShortcutNative(resetFakeShell("settings"), null);
    render(
      <I18nProvider>
        <Shortcut form="settings" settings={native.settings} />
      </I18nProvider>,
    );
    const record = screen.getByRole("button", { name: /^Activation shortcut/ });
    expect(record.textContent).toBe("Click to record");
    expect(screen.queryByRole("button", { name: "Remove shortcut" })).toBeNull();
    fireEvent.click(record);
    await settle();
    key("KeyD", { ctrlKey: true, metaKey: true });
    await settle();
    expect(fakeShell.bridge.calls("update_settings")[0]!.args.patch).toEqual({
      dictation: { shortcut: { enabled: true, accelerator: "Control+Command+D" } },
    });
    expect(native.grabbed).toBe("Control+Command+D");
  });

  it("a refused shortcut is named in compact glyphs in an alert", async () => {
    native.refused.add("Control+Shift+K");
    render(
      <I18nProvider>
        <Shortcut form="settings" settings={native.settings} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: /^Activation shortcut/ }));
    await settle();
    key("KeyK", { ctrlKey: true, shiftKey: true });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("\u2066Ctrl+Shift+K\u2069 is unavailable — it may already be in use. Try another.");
    expect(screen.getByRole("button", { name: /^Activation shortcut/ }).textContent).toBe("Alt + Space");
  });
});

describe("looks of the four forms", () => {
  it.each([
    { form: "setup", accelerator: "Alt+Space", look: "not-set", label: "Click to record" },
    { form: "setup", accelerator: "Control+Shift+K", look: "set", label: "Ctrl+Shift+K" },
    { form: "settings", accelerator: "Control+Command+D", look: "set", label: "Ctrl + Super + D" },
  ] as { form: RecorderForm; accelerator: string; look: string; label: string }[])(
    "shortcut, $form form, $accelerator: $look",
    async ({ form, accelerator, look, label }) => {
      native = new FakeShortcutNative(resetFakeShell("main"), accelerator);
      const { container } = render(
        <I18nProvider>
          <Shortcut form={form} settings={form === "settings" ? native.settings : undefined} />
        </I18nProvider>,
      );
      await settle();
      expect(container.querySelector("[data-look]")?.getAttribute("data-look")).toBe(look);
      expect(container.querySelector("[data-look] button")?.textContent).toBe(label);
    },
  );

  it.each([
    { form: "setup", selectedKey: "shift-enter", customKey: null, look: "not-set", label: "Click to record" },
    { form: "setup", selectedKey: "physical:F13", customKey: "F13", look: "set", label: "F13" },
    { form: "settings", selectedKey: "enter", customKey: null, look: "set", label: "Enter" },
    { form: "settings", selectedKey: "return", customKey: null, look: "set", label: "Enter" },
  ] as { form: RecorderForm; selectedKey: string; customKey: string | null; look: string; label: string }[])(
    "key, $form form, $selectedKey: $look",
    async ({ form, selectedKey, customKey, look, label }) => {
      native.settings = { features: { afterDictationKey: { enabled: true, selectedKey, customKey } } };
      const { container } = render(
        <I18nProvider>
          <FinalKey form={form} settings={native.settings} />
        </I18nProvider>,
      );
      await settle();
      expect(container.querySelector("[data-look]")?.getAttribute("data-look")).toBe(look);
      expect(container.querySelector("[data-look] button")?.textContent).toBe(label);
    },
  );

  it("the key recorder records Shift+Enter in the settings form", async () => {
    native.settings = { features: { afterDictationKey: { enabled: true, selectedKey: "enter" } } };
    render(
      <I18nProvider>
        <FinalKey form="settings" settings={native.settings} />
      </I18nProvider>,
    );
    const pill = screen.getByRole("button", { name: /^Key to press/ });
    expect(pill.textContent).toBe("Enter");
    fireEvent.click(pill);
    expect(pill.textContent).toBe("Enter shortcut");
    key("Enter", { shiftKey: true });
    await settle();
    expect(pill.textContent).toBe("Shift + Enter");
    expect(native.settings.features?.afterDictationKey).toMatchObject({ selectedKey: "shift-enter", customKey: "Shift + Enter" });
  });
});

describe("a stored shortcut that another program holds", () => {
  it.each<RecorderForm>(["settings", "setup"])(
    "the %s form says so under the control, and asks again when the window comes back",
    async (form) => {
      native.current = null;
      render(
        <I18nProvider>
          <Shortcut form={form} settings={form === "settings" ? native.settings : undefined} />
        </I18nProvider>,
      );
      await settle();
      expect(screen.getByRole("alert").textContent).toBe("\u2066Alt+Space\u2069 is unavailable — it may already be in use. Try another.");
      expect(fakeShell.bridge.calls("active_shortcut")).toHaveLength(1);

      native.current = "Alt+Space";
      fireEvent.focus(window);
      await settle();
      expect(fakeShell.bridge.calls("active_shortcut")).toHaveLength(2);
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );
});
