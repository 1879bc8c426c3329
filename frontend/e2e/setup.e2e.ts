// The setup assistant and the home view in the browser, against the fake shell.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LOCALES } from "../src/i18n/locales";
import { FakeNative } from "./fake-native";
import { installSetupNative, type SetupNative } from "./fake-setup";
import { findOverflows } from "./overflow";

const ARTIFACTS = process.env.KESTRO_E2E_ARTIFACTS ?? join(import.meta.dirname, "..", "test-results");

let native: FakeNative;
let setup: SetupNative;
beforeEach(async () => {
  native = await FakeNative.start();
  setup = installSetupNative(native);
});
afterEach(async () => {
  await native.close();
});

const counter = (page: Page) => page.locator(".step-counter").textContent();

async function openStep(_page: Page, step: number): Promise<void> {
  await native.emit("setup://open-step", step);
}

/** The main window once its start-up routing has shown a view (and it listens for open-step requests). */
async function openMain(): Promise<Page> {
  const page = await native.open("main");
  await page.locator("[data-layout]").waitFor();
  return page;
}

async function useLanguage(page: Page, code: string): Promise<void> {
  await native.changeSettings({ general: { interfaceLanguage: code } }, "settings");
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
}

interface Screen {
  name: string;
  show: (page: Page) => Promise<void>;
}

/** The screens whose texts must fit, each brought to its wordiest state. */
const SCREENS: Screen[] = [
  {
    name: "welcome",
    show: async (page) => {
      await openStep(page, 1);
      await page.getByRole("button", { name: /./ }).first().waitFor();
    },
  },
  {
    name: "permissions, Accessibility blocked",
    show: async (page) => {
      setup.microphone = "notDetermined";
      setup.accessibility = "notDetermined";
      await openStep(page, 7);
      const accessibility = page.locator('[data-permission="accessibility"]');
      await accessibility.locator("button").nth(1).click();
      await expect.poll(() => accessibility.getAttribute("data-state")).toBe("blocked");
    },
  },
  {
    name: "all set",
    show: async (page) => {
      await openStep(page, 9);
      await page.locator(".shortcut-glyphs").waitFor();
    },
  },
];

describe("the setup assistant in the browser", () => {
  it("lays the assistant out right to left in Arabic: the sidebar stands at the right", async () => {
    const page = await openMain();
    await useLanguage(page, "ar");
    await openStep(page, 7);
    await expect.poll(() => counter(page)).not.toBeNull();
    const layout = await page.evaluate(() => ({
      dir: document.documentElement.dir,
      sidebar: document.querySelector(".sidebar")!.getBoundingClientRect().toJSON(),
      panel: document.querySelector(".step-panel")!.getBoundingClientRect().toJSON(),
      strip: document.querySelector(".drag-strip")!.getBoundingClientRect().toJSON(),
    }));
    expect(layout.dir).toBe("rtl");
    expect([layout.sidebar.left, layout.sidebar.right, layout.sidebar.width]).toEqual([528, 760, 232]);
    expect(layout.panel.right).toBe(528);
    // The drag strip keeps its place: the window buttons stay at the left whatever the language.
    expect([layout.strip.left, layout.strip.top, layout.strip.right, layout.strip.height]).toEqual([80, 0, 760, 32]);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, "setup-permissions-ar.png") });
  });

  it("every key screen fits its boxes at 760×600 in all 99 interface languages", async () => {
    const page = await openMain();
    const failures: string[] = [];
    for (const { code } of LOCALES) {
      await useLanguage(page, code);
      for (const screen of SCREENS) {
        await screen.show(page);
        for (const overflow of await findOverflows(page)) failures.push(`${code} ${screen.name}: "${overflow.text}" ${overflow.reason}`);
      }
    }
    expect(failures).toEqual([]);
  });
});
