// The interface languages in the browser: the language selector in every language, and the layout's
// direction in both windows as the language changes.
import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ENGLISH } from "../src/i18n/en-US";
import { LOCALES, RTL_LOCALES, type LocaleCode } from "../src/i18n/locales";
import { FakeNative } from "./fake-native";
import { SetupFake } from "./fake-setup";

let native: FakeNative;
beforeEach(async () => {
  native = await FakeNative.start();
});
afterEach(async () => {
  await native.close();
});

async function useLanguage(pages: Page[], code: LocaleCode): Promise<void> {
  // As the headless host changes it, so that every open window follows.
  await native.changeSettings({ general: { interfaceLanguage: code } }, "headless-cli");
  for (const page of pages) await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
}

/** "System Default" as the locale's own file has it. */
function systemDefaultIn(code: LocaleCode): string {
  if (code === "en-US") return ENGLISH["interfaceLanguage.system"];
  const file = JSON.parse(readFileSync(new URL(`../src/i18n/locales/${code}.json`, import.meta.url), "utf8")) as Record<string, string>;
  return file["interfaceLanguage.system"]!;
}

describe("the interface-language selector", () => {
  it("lists System Default, then every language by its own name in English order, in all 99 languages", async () => {
    const byEnglishName = [...LOCALES].sort((a, b) => new Intl.Collator("en").compare(a.englishName, b.englishName));
    const page = await native.open("settings", "?settingsTab=general", { width: 720, height: 660 });
    const select = page.locator('[data-row="interfaceLanguage"] select');
    await select.waitFor();
    const failures: string[] = [];
    for (const { code } of LOCALES) {
      await useLanguage([page], code);
      const shown = await select.evaluate((element: HTMLSelectElement) => ({
        value: element.value,
        options: Array.from(element.options, (option) => [option.value, option.textContent]),
      }));
      const expected = [["system", systemDefaultIn(code)], ...byEnglishName.map((locale) => [locale.code, locale.nativeName])];
      if (shown.value !== code) failures.push(`${code}: the selector shows ${shown.value}`);
      if (JSON.stringify(shown.options) !== JSON.stringify(expected)) {
        const wrong = expected.findIndex((option, i) => JSON.stringify(option) !== JSON.stringify(shown.options[i]));
        failures.push(`${code}: option ${wrong} reads ${JSON.stringify(shown.options[wrong])}, not ${JSON.stringify(expected[wrong])}`);
      }
    }
    expect(failures).toEqual([]);
  });
});

interface Box {
  left: number;
  right: number;
}

interface Layout {
  dir: [string, string];
  sidebar: Box;
  panel: Box;
  tabs: Box[];
  rowLabel: Box;
  rowControl: Box;
}

async function layoutOf(main: Page, settings: Page): Promise<Layout> {
  const fromMain = await main.evaluate(() => {
    const box = (element: Element) => ({ left: element.getBoundingClientRect().left, right: element.getBoundingClientRect().right });
    return { dir: document.documentElement.dir, sidebar: box(document.querySelector(".sidebar")!), panel: box(document.querySelector(".step-panel")!) };
  });
  const fromSettings = await settings.evaluate(() => {
    const box = (element: Element) => ({ left: element.getBoundingClientRect().left, right: element.getBoundingClientRect().right });
    const row = document.querySelector('[data-row="interfaceLanguage"]')!;
    return {
      dir: document.documentElement.dir,
      tabs: Array.from(document.querySelectorAll('[role="tab"]'), box),
      rowLabel: box(row.querySelector(".settings-row-label")!),
      rowControl: box(row.querySelector(".settings-row-control")!),
    };
  });
  return { ...fromMain, ...fromSettings, dir: [fromMain.dir, fromSettings.dir] };
}

/** What is wrong with a layout for the direction; nothing when it is right. */
function directionFaults(layout: Layout, rtl: boolean, width: number): string[] {
  const faults: string[] = [];
  const dir = rtl ? "rtl" : "ltr";
  if (layout.dir[0] !== dir || layout.dir[1] !== dir) faults.push(`dir is ${layout.dir.join("/")}`);
  const { sidebar, panel } = layout;
  const sidebarAtStart = rtl ? sidebar.right === width && panel.right <= sidebar.left : sidebar.left === 0 && panel.left >= sidebar.right;
  if (!sidebarAtStart) faults.push(`sidebar ${sidebar.left}-${sidebar.right}, panel ${panel.left}-${panel.right}`);
  // The first tab at the leading edge, each next one after it.
  const inOrder = layout.tabs.slice(1).every((tab, i) => (rtl ? tab.right <= layout.tabs[i]!.left : tab.left >= layout.tabs[i]!.right));
  if (layout.tabs.length !== 5 || !inOrder) faults.push(`tabs at ${layout.tabs.map((tab) => tab.left).join(", ")}`);
  const { rowLabel: label, rowControl: control } = layout;
  if (rtl ? label.left < control.right : label.right > control.left) {
    faults.push(`row label ${label.left}-${label.right}, control ${control.left}-${control.right}`);
  }
  return faults;
}

describe("text direction", () => {
  it("each right-to-left language lays both windows out from the right, a left-to-right one from the left", async () => {
    const leftToRight: LocaleCode[] = ["en-US", "de", "ja", "hi", "ru", "th", "am"];
    expect(leftToRight.filter((code) => RTL_LOCALES.has(code))).toEqual([]);
    new SetupFake(native);
    const main = await native.open("main");
    await main.locator("[data-layout]").waitFor();
    await native.emit("setup://open-step", 7);
    await main.locator(".sidebar").waitFor();
    const settings = await native.open("settings", "?settingsTab=general", { width: 720, height: 660 });
    await settings.locator('[data-row="interfaceLanguage"]').waitFor();
    const width = await main.evaluate(() => window.innerWidth);

    const sequence = [...RTL_LOCALES].flatMap((code, i) => [code, leftToRight[i % leftToRight.length]!]);
    const failures: string[] = [];
    for (const code of sequence) {
      await useLanguage([main, settings], code);
      const faults = directionFaults(await layoutOf(main, settings), RTL_LOCALES.has(code), width);
      failures.push(...faults.map((fault) => `${code}: ${fault}`));
    }
    expect(failures).toEqual([]);
  });
});
