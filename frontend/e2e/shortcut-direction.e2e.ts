// Shortcuts in a right-to-left language: every shortcut and key a page or the HUD shows keeps its keys in
// their left-to-right order, inside Arabic sentences too, while the page itself reads from the right.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeNative } from "./fake-native";
import { SetupFake } from "./fake-setup";

const ARTIFACTS = process.env.KESTRO_E2E_ARTIFACTS ?? join(import.meta.dirname, "..", "test-results");
// An arrow key ends the shortcut with a character of no direction of its own: left alone in a
// right-to-left line it would move to the front ("←+Alt+Ctrl").
const STORED = "Control+Alt+Left";

let native: FakeNative;
beforeEach(async () => {
  native = await FakeNative.start();
  new SetupFake(native);
  native.settings = {
    ...(native.settings as object),
    general: { interfaceLanguage: "ar" },
    dictation: { shortcut: { enabled: true, accelerator: STORED }, language: "en" },
    features: { afterDictationKey: { enabled: true, selectedKey: "physical:control+Slash", customKey: "Control + /" } },
  };
  // Another program holds the stored shortcut, so the pages say it is unavailable.
  native.shortcut = { current: null, suspended: false };
});
afterEach(async () => {
  await native.close();
});

/**
 * Where `shown` sits in the element's text, and whether its characters run from left to right on screen
 * (blanks and isolation marks, which draw nothing, aside). Null when the text does not hold it.
 */
function readsLeftToRight(element: Locator, shown: string): Promise<{ order: string; leftToRight: boolean } | null> {
  return element.evaluate(async (root, wanted) => {
    await document.fonts.ready;
    const characters: { node: Text; offset: number; character: string }[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      for (let offset = 0; offset < node.data.length; offset += 1) characters.push({ node, offset, character: node.data[offset]! });
    }
    const start = characters.map((entry) => entry.character).join("").indexOf(wanted);
    if (start < 0) return null;
    const drawn = characters
      .slice(start, start + wanted.length)
      .filter(({ character }) => !/[\s\u2066-\u2069]/u.test(character))
      .map(({ node, offset, character }) => {
        const range = document.createRange();
        range.setStart(node, offset);
        range.setEnd(node, offset + 1);
        return { character, left: range.getBoundingClientRect().left };
      });
    const order = [...drawn].sort((a, b) => a.left - b.left).map((entry) => entry.character).join("");
    return { order, leftToRight: drawn.every((entry, i) => i === 0 || drawn[i - 1]!.left < entry.left) };
  }, shown);
}

async function expectLeftToRight(element: Locator, shown: string, where: string): Promise<void> {
  await element.waitFor();
  const read = await readsLeftToRight(element, shown);
  expect(read, `${where}: "${shown}" in "${await element.textContent()}"`).toEqual({ order: shown.replace(/[\s\u2066-\u2069]/gu, ""), leftToRight: true });
}

async function arabicPage(label: string, query = "", size?: { width: number; height: number }): Promise<Page> {
  const page = await native.open(label, query, size);
  await expect.poll(() => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir].join(" "))).toBe("ar rtl");
  return page;
}

describe("shortcuts in Arabic", () => {
  it("read left to right on the setup steps, in the settings, in their messages and in the HUD", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });

    const main = await arabicPage("main");
    await main.locator("[data-layout]").waitFor();
    await native.emit("setup://open-step", 8);
    const alert = main.getByRole("alert");
    await expectLeftToRight(main.locator(".shortcut-card-head .recorder-pill"), "Ctrl+Alt+←", "the setup recorder");
    await expectLeftToRight(alert, "Ctrl+Alt+←", "the setup step's unavailable line");
    await expectLeftToRight(main.locator(".presets button").first(), "Alt+Space", "the first preset");
    await expectLeftToRight(main.locator(".presets button").last(), "Ctrl+Super+D", "the second preset");
    await main.screenshot({ path: join(ARTIFACTS, "rtl-shortcut-step.png") });

    await native.emit("setup://open-step", 9);
    await expectLeftToRight(alert, "Ctrl+Alt+←", "the all-set screen's unavailable line");
    // Held, the shortcut is named in the all-set hint instead.
    native.shortcut = { current: STORED, suspended: false };
    await main.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expectLeftToRight(main.locator("kbd.shortcut-glyphs"), "Ctrl+Alt+←", "the all-set hint");
    await main.screenshot({ path: join(ARTIFACTS, "rtl-all-set.png") });
    native.shortcut = { current: null, suspended: false };

    const settings = await arabicPage("settings", "?settingsTab=dictation", { width: 720, height: 660 });
    await expectLeftToRight(settings.locator(".recorder-pill").first(), "Ctrl + Alt + ←", "the settings recorder");
    await expectLeftToRight(settings.getByRole("alert"), "Ctrl+Alt+←", "the settings' unavailable line");
    await settings.screenshot({ path: join(ARTIFACTS, "rtl-settings-dictation.png") });
    await settings.locator("#settings-tab-features").click();
    await expectLeftToRight(settings.locator('[data-row="keyToPress"] .recorder-pill'), "Ctrl + /", "the key recorder");
    await expectLeftToRight(settings.locator('[data-row="keyToPress"] .settings-row-sub'), "Ctrl + /", "the current key line");

    // The HUD names the shortcut that stops the dictation: the one held.
    native.shortcut = { current: STORED, suspended: false };
    native.hudMode = "listening";
    const hud = await arabicPage("status-hud", "?window=status-hud", { width: 260, height: 68 });
    await expectLeftToRight(hud.locator(".hud-subtitle"), "\u2066Ctrl+Alt+←\u2069 to stop", "the HUD");
    await hud.screenshot({ path: join(ARTIFACTS, "rtl-hud.png") });
  });
});
