import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { HudPage } from "./HudPage";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let bridge: FakeBridge;
const stateListen = () => bridge.listens.findIndex((l) => l.event === "status-hud://state");
const settingsListen = () => bridge.listens.findIndex((l) => l.event === "settings-changed");
const trayListen = () => bridge.listens.findIndex((l) => l.event === "tray://state");
const pill = () => screen.getByRole("status");

async function mountHud() {
  const view = render(<HudPage />);
  await act(async () => {
    bridge.completeListen(stateListen());
    bridge.completeListen(settingsListen());
    bridge.completeListen(trayListen());
  });
  return view;
}

beforeEach(() => {
  bridge = resetFakeShell("status-hud");
});
afterEach(cleanup);

describe("the HUD page", () => {
  it("marks the document while mounted", async () => {
    const view = await mountHud();
    expect(document.documentElement.dataset.window).toBe("status-hud");
    expect(document.body.dataset.window).toBe("status-hud");
    view.unmount();
    expect(document.documentElement.dataset.window).toBeUndefined();
    expect(document.body.dataset.window).toBeUndefined();
  });

  it("applies the stored mode and revealed modes in arrival order: a late answer wins", async () => {
    await mountHud();
    // The pill is named by its title and then its subtitle, so both are read.
    expect(screen.getByRole("status", { name: /^Listening… .+/ })).toBe(pill());
    await act(async () => bridge.emit("status-hud://state", "transcribing"));
    expect(screen.getByRole("status", { name: "Transcribing… On-device · Local model" })).toBe(pill());
    await act(async () => bridge.calls("status_hud_state")[0]!.answer.resolve("listening"));
    expect(screen.getByRole("status", { name: /^Listening… .+/ })).toBe(pill());
    await act(async () => bridge.emit("status-hud://state", "transcribing"));
    expect(screen.getByText("On-device · Local model")).toBeTruthy();
    expect(pill().querySelector('[data-indicator="dots"]')!.getAttribute("aria-hidden")).toBe("true");
  });

  it.each([
    { answer: (b: FakeBridge) => b.calls("status_hud_state")[0]!.answer.reject("no state") },
    { answer: (b: FakeBridge) => b.calls("status_hud_state")[0]!.answer.resolve(null) },
  ])("shows Listening… when the stored mode fails or is null", async ({ answer }) => {
    await mountHud();
    await act(async () => bridge.emit("status-hud://state", "transcribing"));
    await act(async () => answer(bridge));
    expect(screen.getByText("Listening…")).toBeTruthy();
    expect(pill().querySelector('[data-indicator="wave"]')!.children).toHaveLength(7);
  });

  it("follows the shortcut settings until the application says which shortcut it holds", async () => {
    await mountHud();
    await act(async () =>
      bridge.calls("get_settings")[0]!.answer.resolve({ dictation: { shortcut: { enabled: true, accelerator: "Control+Shift+K" } } }),
    );
    expect(screen.getByText("\u2066Ctrl+Shift+K\u2069 to stop")).toBeTruthy();
    await act(async () =>
      bridge.emit("settings-changed", { settings: { dictation: { shortcut: { enabled: false, accelerator: "Control+Shift+K" } } }, origin: "settings" }),
    );
    expect(screen.getByText("Stop from the Kestro window")).toBeTruthy();
    await act(async () => bridge.emit("settings-changed", { settings: { dictation: {} }, origin: "headless-cli" }));
    expect(screen.getByText("\u2066Alt+Space\u2069 to stop")).toBeTruthy();
    // Every ask failed: what the settings ask for stays.
    await act(async () => {
      for (const ask of bridge.calls("active_shortcut")) ask.answer.reject("active shortcut poisoned");
    });
    expect(screen.getByText("\u2066Alt+Space\u2069 to stop")).toBeTruthy();
  });

  it("says how to stop otherwise while the application holds no shortcut, and asks again at every reveal", async () => {
    await mountHud();
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve({ dictation: { shortcut: { enabled: true, accelerator: null } } }));
    const asks = () => bridge.calls("active_shortcut");
    const before = asks().length;
    await act(async () => {
      for (const ask of asks()) ask.answer.resolve(null);
    });
    expect(screen.getByText("Stop from the Kestro window")).toBeTruthy();

    await act(async () => bridge.emit("status-hud://state", "listening"));
    expect(asks()).toHaveLength(before + 1);
    await act(async () => bridge.emit("status-hud://state", "listening"));
    expect(asks()).toHaveLength(before + 2);
    // The newer answer first; the older one, arriving late, is dropped.
    await act(async () => asks()[before + 1]!.answer.resolve("Control+D"));
    expect(screen.getByText("\u2066Ctrl+D\u2069 to stop")).toBeTruthy();
    await act(async () => asks()[before]!.answer.resolve(null));
    expect(screen.getByText("\u2066Ctrl+D\u2069 to stop")).toBeTruthy();
  });

  it("without a shortcut, names the tray icon only while a tray host shows it", async () => {
    await mountHud();
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve({ dictation: { shortcut: { enabled: false } } }));
    const subtitle = () => document.querySelector(".hud-subtitle")?.textContent;
    expect(subtitle()).toBe("Stop from the Kestro window");
    await act(async () => bridge.calls("tray_state")[0]!.answer.resolve({ shown: true }));
    expect(subtitle()).toBe("Stop from the tray icon");
    await act(async () => bridge.emit("tray://state", { shown: false }));
    expect(subtitle()).toBe("Stop from the Kestro window");
    await act(async () => bridge.emit("tray://state", { shown: true }));
    expect(subtitle()).toBe("Stop from the tray icon");
  });

  it("drops a tray answer that comes after the host changed, and reads a failed one as no host", async () => {
    await mountHud();
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve({ dictation: { shortcut: { enabled: false } } }));
    const subtitle = () => document.querySelector(".hud-subtitle")?.textContent;
    await act(async () => bridge.emit("tray://state", { shown: true }));
    await act(async () => bridge.calls("tray_state")[0]!.answer.resolve({ shown: false }));
    expect(subtitle()).toBe("Stop from the tray icon");
    cleanup();
    bridge = resetFakeShell("status-hud");
    await mountHud();
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve({ dictation: { shortcut: { enabled: false } } }));
    await act(async () => bridge.calls("tray_state")[0]!.answer.reject("tray state unavailable"));
    expect(document.querySelector(".hud-subtitle")?.textContent).toBe("Stop from the Kestro window");
  });

  it("keeps the default shortcut when the settings cannot be read", async () => {
    await mountHud();
    await act(async () => bridge.calls("get_settings")[0]!.answer.reject("read failed"));
    expect(screen.getByText("\u2066Alt+Space\u2069 to stop")).toBeTruthy();
  });

  it("drags the window on a primary press only, and logs a failed drag", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await mountHud();
    fireEvent.pointerDown(pill(), { button: 2 });
    expect(bridge.drags).toBe(0);
    bridge.dragFailure = "no pointer";
    const event = new MouseEvent("pointerdown", { button: 0, bubbles: true, cancelable: true });
    await act(async () => {
      pill().dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(bridge.drags).toBe(1);
    expect(logged).toHaveBeenCalledWith("Failed to drag status overlay:", "no pointer");
  });

  it("unsubscribes from the revealed modes on unmount, also when listening completes later", async () => {
    const view = render(<HudPage />);
    view.unmount();
    await act(async () => bridge.completeListen(stateListen()));
    expect(bridge.listens[stateListen()]!.unsubscribed).toBe(true);
  });
});
