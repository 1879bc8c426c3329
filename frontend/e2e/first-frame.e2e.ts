// What a window's first frame can show: the page is rendered, and its text face asked for, by the time
// the document is parsed (the bundle has run), not in a later task.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeNative } from "./fake-native";

let native: FakeNative;
beforeEach(async () => {
  native = await FakeNative.start();
  await native.context.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      (window as any).__atParsed = {
        rootElements: document.getElementById("root")?.childElementCount ?? 0,
        textFacesUnderWay: [...document.fonts].filter(
          (face) => face.family.replace(/["']/g, "") === "Inter Variable" && face.status !== "unloaded",
        ).length,
      };
    });
  });
});
afterEach(async () => {
  await native.close();
});

describe("the first frame", () => {
  it.each([
    ["main", ""],
    ["settings", "?settingsTab=general"],
    ["status-hud", "?window=status-hud"],
  ])("%s: rendered with its text face under way when the document is parsed", async (label, query) => {
    const page = await native.open(label, query);
    await page.waitForFunction(() => (window as any).__atParsed !== undefined);
    const atParsed = await page.evaluate(() => (window as any).__atParsed);
    expect(atParsed.rootElements).toBeGreaterThan(0);
    expect(atParsed.textFacesUnderWay).toBeGreaterThan(0);
  });
});
