import { describe, expect, it } from "vitest";
import { applyAppearance, followAppearance, normaliseAppearance } from "./theme";

/** A system colour scheme that the test switches by hand. */
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  } as unknown as MediaQueryList;
  return {
    matchMedia: (text: string) => {
      expect(text).toBe("(prefers-color-scheme: dark)");
      return query;
    },
    switchTo(next: boolean) {
      dark = next;
      for (const listener of Array.from(listeners)) listener();
    },
    listenerCount: () => listeners.size,
  };
}

describe("appearance", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["auto", "auto"],
    ["sepia", "auto"],
    ["Dark", "auto"],
    ["", "auto"],
    [undefined, "auto"],
    [null, "auto"],
    [1, "auto"],
  ])("%s is kept as %s", (value, expected) => {
    expect(normaliseAppearance(value)).toBe(expected);
  });

  it.each([
    { value: "light", systemDark: true, theme: "light" },
    { value: "dark", systemDark: false, theme: "dark" },
    { value: "auto", systemDark: true, theme: "dark" },
    { value: "auto", systemDark: false, theme: "light" },
    { value: "sepia", systemDark: true, theme: "dark" },
  ])("$value with a dark system $systemDark themes $theme", ({ value, systemDark, theme }) => {
    const root = document.createElement("html");
    applyAppearance(root, value, fakeSystem(systemDark).matchMedia);
    expect(root.dataset.appearance).toBe(normaliseAppearance(value));
    expect(root.dataset.theme).toBe(theme);
  });

  it("is light where media queries are unavailable", () => {
    const root = document.createElement("html");
    applyAppearance(root, "auto", undefined);
    expect(root.dataset.theme).toBe("light");
    followAppearance(root, "auto", undefined)();
    expect(root.dataset.theme).toBe("light");
  });

  it("follows the system only while auto, and stops listening when it changes", () => {
    const root = document.createElement("html");
    const system = fakeSystem(false);
    const stopAuto = followAppearance(root, "auto", system.matchMedia);
    system.switchTo(true);
    expect(root.dataset.theme).toBe("dark");
    stopAuto();
    expect(system.listenerCount()).toBe(0);

    const stopLight = followAppearance(root, "light", system.matchMedia);
    system.switchTo(false);
    system.switchTo(true);
    expect(root.dataset.theme).toBe("light");
    expect(system.listenerCount()).toBe(0);
    stopLight();
  });
});
