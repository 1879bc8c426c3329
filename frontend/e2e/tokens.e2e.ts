// The colour tokens of both themes as the page computes them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeNative } from "./fake-native";

// token, light, dark
const TOKENS: [string, string, string][] = [
  ["--color-accent", "#007aff", "#4da3ff"],
  ["--color-accent-tint", "#e5f0ff", "#0f2a44"],
  ["--color-accent-grad-from", "#3b9bff", "#4da3ff"],
  ["--color-accent-grad-to", "#0a6eff", "#0a6eff"],
  ["--color-selected", "#eaf2ff", "#102a46"],
  ["--color-selected-border", "#007aff66", "#4da3ff66"],
  ["--color-success", "#34c759", "#34c759"],
  ["--color-success-ink", "#1e7e34", "#7ee787"],
  ["--color-warning-tint", "#fff4de", "#3a2b10"],
  ["--color-warning-ink", "#9a5b00", "#ffd27a"],
  ["--color-danger", "#ff3b30", "#ff6961"],
  ["--color-ink", "#1d1d1f", "#f5f5f7"],
  ["--color-ink-2", "#6e6e73", "#c7c7cc"],
  ["--color-ink-3", "#86868b", "#9a9aa0"],
  ["--color-ink-4", "#a1a1a8", "#6f6f76"],
  ["--color-surface", "#fff", "#18181b"],
  ["--color-sidebar", "#f4f4f6", "#101113"],
  ["--color-card", "#f7f7f9", "#242429"],
  ["--color-hairline", "#00000014", "#ffffff1f"],
  ["--color-hairline-soft", "#0000000f", "#ffffff14"],
  ["--color-status-hud-bg", "#1d1d1ff0", "#1d1d1ff0"],
  ["--color-status-hud-ink", "#fff", "#fff"],
  ["--color-status-hud-muted", "#fff9", "#fff9"],
  ["--color-status-hud-wave", "#4da3ff", "#4da3ff"],
  ["--color-traffic-red", "#ff5f57", "#ff5f57"],
  ["--color-traffic-yellow", "#febc2e", "#febc2e"],
  ["--color-traffic-green", "#28c840", "#28c840"],
];

let native: FakeNative;
beforeAll(async () => {
  native = await FakeNative.start();
});
afterAll(async () => {
  await native.close();
});

describe("design tokens", () => {
  it.each([
    { appearance: "light", column: 1, scheme: "light" },
    { appearance: "dark", column: 2, scheme: "dark" },
  ] as const)("$appearance theme", async ({ appearance, column, scheme }) => {
    native.settings = { general: { appearance } };
    const page = await native.open("main");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(appearance);
    const computed = await page.evaluate((names) => {
      const style = getComputedStyle(document.documentElement);
      return { values: names.map((name) => style.getPropertyValue(name).trim()), scheme: style.colorScheme };
    }, TOKENS.map(([name]) => name));
    expect(computed.values).toEqual(TOKENS.map((row) => row[column]));
    expect(computed.scheme).toBe(scheme);
    await page.close();
  });
});
