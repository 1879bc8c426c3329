// What a screen reader hears of the recorders: the record button of each form is named by its purpose
// and described by what it shows (or, when it shows its own name, by the value in force), read from
// Chromium's own accessibility tree.
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, FakeNative, type Json } from "./fake-native";
import { SetupFake } from "./fake-setup";

let native: FakeNative;
beforeEach(async () => {
  native = await FakeNative.start();
  new SetupFake(native);
});
afterEach(async () => {
  await native.close();
});

interface Announced {
  name: string;
  description: string;
}

/** The buttons of the page with the name and description Chromium computes for them. */
async function announcedButtons(page: Page): Promise<Announced[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes
      .filter((node) => !node.ignored && node.role?.value === "button")
      .map((node) => ({ name: String(node.name?.value ?? ""), description: String(node.description?.value ?? "") }));
  } finally {
    await cdp.detach();
  }
}

async function announced(page: Page, name: string): Promise<Announced | undefined> {
  return (await announcedButtons(page)).find((button) => button.name === name);
}

function withSettings(patch: { [key: string]: Json }): void {
  native.settings = { ...structuredClone(DEFAULT_SETTINGS as { [key: string]: Json }), ...patch };
}

async function openSettingsTab(tab: string): Promise<Page> {
  const page = await native.open("settings", `?settingsTab=${tab}`, { width: 720, height: 660 });
  await page.locator('[role="tabpanel"] .settings-tab').waitFor();
  return page;
}

async function openSetupStep(step: number): Promise<Page> {
  const page = await native.open("main");
  await page.locator("[data-layout]").waitFor();
  await native.emit("setup://open-step", step);
  await page.locator(".step-counter").waitFor();
  return page;
}

const shortcut = (enabled: boolean, accelerator: string | null) => ({
  dictation: { shortcut: { enabled, accelerator }, language: "en" },
});
const finalKey = (selectedKey: string, customKey: string | null) => ({
  features: { afterDictationKey: { enabled: true, selectedKey, customKey } },
});

describe("the record buttons' names", () => {
  it("carry the recorder's purpose in every form, with what they show or the value in force as description", async () => {
    const cases = [
      { form: "shortcut, settings", settings: shortcut(true, null), open: () => openSettingsTab("dictation"), name: "Activation shortcut", description: "⌥ + Space" },
      { form: "shortcut, settings, custom", settings: shortcut(true, "Control+Shift+K"), open: () => openSettingsTab("dictation"), name: "Activation shortcut", description: "⌃ + ⇧ + K" },
      { form: "shortcut, settings, none", settings: shortcut(false, null), open: () => openSettingsTab("dictation"), name: "Activation shortcut", description: "Click to record" },
      { form: "key, settings", settings: finalKey("tab", null), open: () => openSettingsTab("features"), name: "Key to press", description: "Tab" },
      { form: "shortcut, setup, preset", settings: shortcut(true, "Control+Command+D"), open: () => openSetupStep(8), name: "Click to record", description: "⌃⌘D" },
      { form: "shortcut, setup, custom", settings: shortcut(true, "Control+Shift+K"), open: () => openSetupStep(8), name: "Click to record", description: "⌃⇧K" },
      { form: "key, setup, preset", settings: finalKey("shift-enter", null), open: () => openSetupStep(4), name: "Click to record", description: "Shift + Enter" },
      { form: "key, setup, custom", settings: finalKey("physical:control+KeyK", "Control + K"), open: () => openSetupStep(4), name: "Click to record", description: "Control + K" },
    ];
    for (const { form, settings, open, name, description } of cases) {
      withSettings(settings);
      const page = await open();
      await page.getByRole("button", { name, exact: true }).waitFor();
      await expect.poll(() => announced(page, name), { message: form }).toEqual({ name, description });
      await page.close();
    }
  });

  it("keep the name while recording, described by the recording prompt", async () => {
    const cases = [
      { open: () => openSettingsTab("dictation"), name: "Activation shortcut" },
      { open: () => openSetupStep(8), name: "Click to record" },
    ];
    for (const { open, name } of cases) {
      const page = await open();
      const button = page.getByRole("button", { name, exact: true });
      await button.click();
      await expect.poll(() => button.textContent()).toBe("Enter shortcut");
      expect(await announced(page, name)).toEqual({ name, description: "Enter shortcut" });
      await page.keyboard.press("Escape");
      await page.close();
    }
  });
});
