import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../../test/fake-bridge";
import { answer, completeListens, pending, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
  mark = 0;
});
afterEach(cleanup);

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const keySwitch = () => screen.getByRole("switch", { name: "After Dictation Key" }) as HTMLButtonElement;
const counter = () => document.querySelector(".step-counter")!.textContent;
let mark = 0;
/** The writes since the after-dictation step was reached. */
const patches = () => bridge.invokes.slice(mark).filter((call) => call.cmd === "update_settings").map((call) => call.args.patch);
const allPresent = {
  state: "present",
  id: "parakeet-tdt-0.6b-v3-int8",
  totalSize: 1,
  models: ["parakeet-tdt-0.6b-v3-int8", "whisper-large-v3-turbo-int8"].map((id) => ({ id, state: "present", totalSize: 1 })),
};

/** Through the language and model steps, so the assistant holds the language. */
async function reachAfterDictation(language: string, stored: Record<string, unknown> = {}) {
  await renderInProvider(<Assistant start={2} />);
  await completeListens(bridge);
  fireEvent.change(screen.getByRole("combobox"), { target: { value: language } });
  fireEvent.click(button("Continue"));
  await completeListens(bridge);
  await answer(bridge, "model_status", allPresent);
  await answer(bridge, "update_settings", {});
  mark = bridge.invokes.length;
  fireEvent.click(button("Continue"));
  await answer(bridge, "get_settings", { features: { afterDictationKey: stored } });
}

describe("the after-dictation step", () => {
  it.each([
    ["stored on: Continue goes to Smart Turn", { enabled: true }, "true", "Step 5 of 8"],
    ["stored off: Continue goes to permissions", { enabled: false }, "false", "Step 6 of 8"],
  ])("a supported language, %s", async (_name, stored, checked, next) => {
    await reachAfterDictation("de", stored);
    expect(keySwitch().getAttribute("aria-checked")).toBe(checked);
    expect(screen.getByText("Press a final key after text is inserted")).toBeTruthy();
    expect(patches()).toEqual([]);
    fireEvent.click(button("Continue"));
    expect(counter()).toBe(next);
  });

  it("a language Smart Turn lacks: the notice, the switch off and disabled, the stored key switched off", async () => {
    await reachAfterDictation("is", { enabled: true });
    expect(screen.getByText("Smart Turn doesn’t support Icelandic yet")).toBeTruthy();
    expect(screen.getByText("Smart Turn is required for this feature.")).toBeTruthy();
    expect(keySwitch().getAttribute("aria-checked")).toBe("false");
    expect(keySwitch().disabled).toBe(true);
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(patches()).toEqual([{ features: { afterDictationKey: { enabled: false } } }]);
    fireEvent.click(button("Continue"));
    expect(counter()).toBe("Step 6 of 8");
    fireEvent.click(button("Back"));
    expect(counter()).toBe("Step 4 of 8");
  });

  it("switching the key on writes it and puts Smart Turn on the path; a late read does not undo it", async () => {
    await renderInProvider(<Assistant start={4} />);
    await completeListens(bridge);
    fireEvent.click(keySwitch());
    expect(patches()).toEqual([{ features: { afterDictationKey: { enabled: true } } }]);
    await answer(bridge, "get_settings", { features: { afterDictationKey: { enabled: false } } });
    expect(keySwitch().getAttribute("aria-checked")).toBe("true");
    const rows = Array.from(document.querySelectorAll(".sidebar-step-title")).map((row) => row.textContent);
    expect(rows).toContain("Smart Turn");
    fireEvent.click(button("Continue"));
    expect(counter()).toBe("Step 5 of 8");
  });

  it("the presets are disabled while the key is off, and a chosen preset is saved", async () => {
    await renderInProvider(<Assistant start={4} />);
    await completeListens(bridge);
    await answer(bridge, "get_settings", { features: { afterDictationKey: { enabled: false } } });
    const shiftEnter = () => screen.getByRole("radio", { name: "Shift + Enter" }) as HTMLInputElement;
    expect(shiftEnter().disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Click to record" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(keySwitch());
    fireEvent.click(shiftEnter());
    expect(patches()).toContainEqual({ features: { afterDictationKey: { selectedKey: "shift-enter", customKey: null } } });
    await answer(bridge, "update_settings", {});
    expect(shiftEnter().checked).toBe(true);
    expect(pending(bridge, "get_settings")).toHaveLength(0);
  });
});
