// What a screen reader hears of the recorders: the record button of each form is named by its purpose
// followed by what it shows, and when it shows only its purpose, the value in force describes it; read
// from Chromium's own accessibility tree.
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

/** The button whose name begins with the recorder's purpose. */
async function announced(page: Page, purpose: string): Promise<Announced | undefined> {
  return (await announcedButtons(page)).find((button) => button.name.startsWith(purpose));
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
  return page;
}

const shortcut = (enabled: boolean, accelerator: string | null) => ({
  dictation: { shortcut: { enabled, accelerator }, language: "en" },
});
const finalKey = (selectedKey: string, customKey: string | null) => ({
  features: { afterDictationKey: { enabled: true, selectedKey, customKey } },
});

describe("the record buttons' names", () => {
  it("begin with the recorder's purpose in every form, and carry what they show or the value in force", async () => {
    // The settings forms follow every settings change; the setup forms read theirs when a step opens.
    const settingsCases = [
      { tab: "dictation", settings: shortcut(true, null), purpose: "Activation shortcut", name: "Activation shortcut Alt + Space" },
      { tab: "dictation", settings: shortcut(true, "Control+Shift+K"), purpose: "Activation shortcut", name: "Activation shortcut Ctrl + Shift + K" },
      { tab: "dictation", settings: shortcut(false, null), purpose: "Activation shortcut", name: "Activation shortcut Click to record" },
      { tab: "features", settings: finalKey("tab", null), purpose: "Key to press", name: "Key to press Tab" },
      { tab: "features", settings: finalKey("physical:control+KeyK", "Control + K"), purpose: "Key to press", name: "Key to press Ctrl + K" },
    ];
    const settingsPage = await openSettingsTab("dictation");
    for (const { tab, settings, purpose, name } of settingsCases) {
      await settingsPage.locator(`#settings-tab-${tab}`).click();
      await native.changeSettings(settings, "main");
      await expect.poll(() => announced(settingsPage, purpose), { message: name }).toEqual({ name, description: "" });
    }
    await settingsPage.close();

    // A preset shows the setup button's own name; the preset in force is its description.
    const setupCases = [
      { step: 8, settings: shortcut(true, "Control+Command+D"), name: "Click to record", description: "Ctrl+Super+D" },
      { step: 8, settings: shortcut(true, "Control+Shift+K"), name: "Click to record Ctrl+Shift+K", description: "" },
      { step: 4, settings: finalKey("shift-enter", null), name: "Click to record", description: "Shift + Enter" },
      { step: 4, settings: finalKey("physical:control+KeyK", "Control + K"), name: "Click to record Ctrl + K", description: "" },
    ];
    const main = await openSetupStep(1);
    for (const { step, settings, name, description } of setupCases) {
      withSettings(settings);
      await native.emit("setup://open-step", step);
      await expect.poll(() => announced(main, "Click to record"), { message: name }).toEqual({ name, description });
    }
  });

  it("carry the recording prompt while recording", async () => {
    const cases = [
      { open: () => openSettingsTab("dictation"), purpose: "Activation shortcut" },
      { open: () => openSetupStep(8), purpose: "Click to record" },
    ];
    for (const { open, purpose } of cases) {
      const page = await open();
      const button = page.getByRole("button", { name: purpose });
      await button.click();
      await expect.poll(() => button.textContent()).toBe("Enter shortcut");
      expect(await announced(page, purpose)).toEqual({ name: `${purpose} Enter shortcut`, description: "" });
      await page.keyboard.press("Escape");
      await page.close();
    }
  });
});
