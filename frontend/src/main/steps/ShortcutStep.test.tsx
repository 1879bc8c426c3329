import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell } from "../../test/fake-bridge";
import { FakeShortcutNative } from "../../test/fake-shortcut";
import { completeListens, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

let native: FakeShortcutNative;

async function mountShortcut(accelerator: string) {
  native = new FakeShortcutNative(resetFakeShell("main"), accelerator);
  await renderInProvider(<Assistant start={8} />);
  await completeListens(native.bridge);
  await act(() => native.settle());
}
afterEach(cleanup);

const pressed = () => screen.getAllByRole("button", { pressed: true }).map((button) => button.textContent);
const presetRow = () => Array.from(document.querySelectorAll(".presets button")).map((b) => b.textContent);
const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
const settle = () => act(() => native.settle());

describe("the shortcut step", () => {
  it("shows the stored preset selected, with the fn preset disabled between the two and saying why", async () => {
    await mountShortcut("Alt+Space");
    expect(presetRow()).toEqual(["Alt+Space", "fn fn", "Ctrl+Super+D"]);
    expect(pressed()).toEqual(["Alt+Space"]);
    const fn = screen.getByRole("button", { name: "fn fn" }) as HTMLButtonElement;
    const why = "The fn key alone never reaches Linux, so it can't be a shortcut.";
    const description = document.getElementById(fn.getAttribute("aria-describedby") ?? "")?.textContent;
    expect([fn.disabled, fn.title, description]).toEqual([true, why, why]);
  });

  it("a custom shortcut shows in the control and hides the coming-soon preset", async () => {
    await mountShortcut("Control+Shift+K");
    expect(screen.getByRole("button", { name: "Click to record Ctrl+Shift+K" }).textContent).toBe("Ctrl+Shift+K");
    expect(presetRow()).toEqual(["Alt+Space", "Ctrl+Super+D"]);
  });

  it("pressing a preset writes and registers it", async () => {
    await mountShortcut("Alt+Space");
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+Super+D" }));
    await settle();
    expect(native.grabbed).toBe("Control+Command+D");
    expect(native.settings.dictation?.shortcut).toEqual({ enabled: true, accelerator: "Control+Command+D" });
    expect(pressed()).toEqual(["Ctrl+Super+D"]);
  });

  it("Continue waits while recording; leaving the step gives the shortcut back", async () => {
    await mountShortcut("Alt+Space");
    fireEvent.click(screen.getByRole("button", { name: "Click to record" }));
    await settle();
    expect(native.grabbed).toBeNull();
    expect(continueButton().disabled).toBe(true);
    expect(presetRow()).toEqual(["Alt+Space", "Ctrl+Super+D"]);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    expect(native.grabbed).toBe("Alt+Space");
  });

  it("a shortcut the system refuses shows the error and keeps the old one", async () => {
    await mountShortcut("Alt+Space");
    native.refused.add("Control+Shift+K");
    fireEvent.click(screen.getByRole("button", { name: "Click to record" }));
    await settle();
    fireEvent.keyDown(window, { code: "KeyK", key: "K", ctrlKey: true, shiftKey: true });
    await settle();
    const line = screen.getByRole("alert");
    expect(line.textContent).toBe("\u2066Ctrl+Shift+K\u2069 is unavailable — it may already be in use. Try another.");
    // Under the presets, as wide as the card, not squeezed beside the record button.
    expect(line.closest(".shortcut-card-head")).toBeNull();
    expect(document.querySelector(".presets")!.compareDocumentPosition(line) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(screen.getByRole("button", { name: "Click to record" }).getAttribute("aria-describedby")?.split(" ")).toContain(line.id);
    expect(native.grabbed).toBe("Alt+Space");
    expect(continueButton().disabled).toBe(false);
  });
});
