import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { axeViolations } from "./axe";
import { FakeNative } from "./fake-native";

const ARTIFACTS = process.env.KESTRO_E2E_ARTIFACTS ?? join(import.meta.dirname, "..", "test-results");

let native: FakeNative;
beforeEach(async () => {
  native = await FakeNative.start();
});
afterEach(async () => {
  await native.close();
});

const documentState = (page: Page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    theme: document.documentElement.dataset.theme,
    appearance: document.documentElement.dataset.appearance,
    page: document.querySelector("[data-page]")?.getAttribute("data-page"),
  }));

async function until<T>(read: () => Promise<T>, wanted: Partial<T>): Promise<void> {
  await expect.poll(read).toMatchObject(wanted);
}

describe("windows in the fake shell", () => {
  it("routes each window to its page", async () => {
    const cases = [
      { label: "main", query: "", page: "main" },
      { label: "settings", query: "?settingsTab=about", page: "settings" },
      { label: "status-hud", query: "?window=status-hud", page: "status-hud" },
      { label: "main", query: "?window=status-hud", page: "status-hud" },
    ];
    for (const { label, query, page: expected } of cases) {
      const page = await native.open(label, query);
      await until(() => documentState(page), { page: expected });
    }
  });

  it("switching to Arabic flips two open pages at once, and English flips them back", async () => {
    const main = await native.open("main");
    const settings = await native.open("settings");
    for (const page of [main, settings]) await until(() => documentState(page), { lang: "en-US", dir: "ltr" });

    const update = (interfaceLanguage: string) =>
      settings.evaluate(
        (patch) =>
          (window as any).webkit.messageHandlers.kestro.postMessage(JSON.stringify({ cmd: "update_settings", args: { patch } })),
        { general: { interfaceLanguage } },
      );
    await update("ar");
    for (const page of [main, settings]) await until(() => documentState(page), { lang: "ar", dir: "rtl" });
    await update("en-US");
    for (const page of [main, settings]) await until(() => documentState(page), { lang: "en-US", dir: "ltr" });
  });

  it("themes every window from the setting, and follows the system while auto", async () => {
    const main = await native.open("main");
    const hud = await native.open("status-hud", "?window=status-hud", { width: 260, height: 68 });
    await native.changeSettings({ general: { appearance: "dark" } }, "settings");
    for (const page of [main, hud]) await until(() => documentState(page), { appearance: "dark", theme: "dark" });

    await native.changeSettings({ general: { appearance: "sepia" } }, "settings");
    await main.emulateMedia({ colorScheme: "dark" });
    await until(() => documentState(main), { appearance: "auto", theme: "dark" });
    await main.emulateMedia({ colorScheme: "light" });
    await until(() => documentState(main), { theme: "light" });

    await native.changeSettings({ general: { appearance: "light" } }, "main");
    await main.emulateMedia({ colorScheme: "dark" });
    await until(() => documentState(main), { appearance: "light", theme: "light" });
  });

  it("outside the shell shows the main page in the system theme", async () => {
    const page = await native.openBare("?settingsTab=general", "dark");
    await until(() => documentState(page), { page: "main", appearance: "auto", theme: "dark" });
  });
});

describe("the HUD window", () => {
  it.each(["light", "dark"] as const)("fits 260×68 in the %s theme, loads its fonts and passes axe", async (appearance) => {
    native.hudMode = "listening";
    native.settings = { ...(native.settings as object), general: { appearance } };
    const hud = await native.open("status-hud", "?window=status-hud", { width: 260, height: 68 });
    await until(() => documentState(hud), { theme: appearance });
    await expect.poll(() => hud.locator(".hud-title").textContent()).toBe("Listening…");
    expect(await hud.locator(".hud-subtitle").textContent()).toBe("\u2066Alt+Space\u2069 to stop");

    const layout = await hud.evaluate(async () => {
      await document.fonts.ready;
      const box = document.querySelector(".hud-pill")!.getBoundingClientRect();
      return {
        box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        background: [document.documentElement, document.body, document.getElementById("root")!].map(
          (element) => getComputedStyle(element).backgroundColor,
        ),
        pill: getComputedStyle(document.querySelector(".hud-pill")!).backgroundColor,
        inter: document.fonts.check('600 14px "Inter Variable"'),
        font: getComputedStyle(document.querySelector(".hud-title")!).fontFamily,
      };
    });
    expect(layout.box.left).toBeGreaterThanOrEqual(0);
    expect(layout.box.top).toBeGreaterThanOrEqual(0);
    expect(layout.box.right).toBeLessThanOrEqual(260);
    expect(layout.box.bottom).toBeLessThanOrEqual(68);
    expect(layout.scroll).toEqual([260, 68]);
    expect(layout.background).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    expect(layout.pill).toBe("rgba(29, 29, 31, 0.94)");
    expect(layout.inter).toBe(true);
    expect(layout.font).toMatch(/^"Inter Variable"/);
    // The HUD is an overlay, not a document: axe's landmark and heading best practices do not apply.
    expect(await axeViolations(hud)).toEqual([]);

    mkdirSync(ARTIFACTS, { recursive: true });
    await hud.screenshot({ path: join(ARTIFACTS, `status-hud-listening-${appearance}.png`), omitBackground: true });
    await native.emit("status-hud://state", "transcribing");
    await expect.poll(() => hud.locator(".hud-title").textContent()).toBe("Transcribing…");
    await hud.screenshot({ path: join(ARTIFACTS, `status-hud-transcribing-${appearance}.png`), omitBackground: true });
  });

  it("starts a drag on a primary press", async () => {
    const hud = await native.open("status-hud", "?window=status-hud", { width: 260, height: 68 });
    await hud.locator(".hud-pill").click({ button: "right" });
    await hud.locator(".hud-pill").click();
    await expect.poll(() => native.drags).toBe(1);
  });
});
