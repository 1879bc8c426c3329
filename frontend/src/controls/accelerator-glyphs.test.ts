import { describe, expect, it } from "vitest";
import { compactGlyphs, isolatedShortcut, spacedGlyphs } from "./accelerator-glyphs";

describe("accelerator names", () => {
  it.each([
    { accelerator: "Alt+Space", compact: "Alt+Space", spaced: "Alt + Space" },
    { accelerator: "Control+Command+D", compact: "Ctrl+Super+D", spaced: "Ctrl + Super + D" },
    { accelerator: "Control+Super+D", compact: "Ctrl+Super+D", spaced: "Ctrl + Super + D" },
    { accelerator: "Control+Shift+J", compact: "Ctrl+Shift+J", spaced: "Ctrl + Shift + J" },
    { accelerator: "Command+Shift+Control+Alt+k", compact: "Ctrl+Alt+Shift+Super+K", spaced: "Ctrl + Alt + Shift + Super + K" },
    { accelerator: " Control + Shift + K ", compact: "Ctrl+Shift+K", spaced: "Ctrl + Shift + K" },
    { accelerator: "ctrl+option+cmd+space", compact: "Ctrl+Alt+Super+Space", spaced: "Ctrl + Alt + Super + Space" },
    { accelerator: "Command+1", compact: "Super+1", spaced: "Super + 1" },
    { accelerator: "Alt+Enter", compact: "Alt+Enter", spaced: "Alt + Enter" },
    { accelerator: "Hyper+Tab", compact: "Tab", spaced: "Tab" },
    { accelerator: "Space", compact: "Space", spaced: "Space" },
    { accelerator: "Control+F13", compact: "Ctrl+F13", spaced: "Ctrl + F13" },
    { accelerator: "Escape", compact: "Esc", spaced: "Esc" },
    { accelerator: "Shift+Backspace", compact: "Shift+Backspace", spaced: "Shift + Backspace" },
    { accelerator: "Alt+Up", compact: "Alt+↑", spaced: "Alt + ↑" },
    { accelerator: "Alt+Left", compact: "Alt+←", spaced: "Alt + ←" },
    { accelerator: "", compact: "Alt+Space", spaced: "Alt + Space" },
    { accelerator: " + + ", compact: "Alt+Space", spaced: "Alt + Space" },
    { accelerator: null, compact: "Alt+Space", spaced: "Alt + Space" },
    { accelerator: "Alt+constructor", compact: "Alt+CONSTRUCTOR", spaced: "Alt + CONSTRUCTOR" },
  ])("$accelerator reads $compact and $spaced", ({ accelerator, compact, spaced }) => {
    expect(compactGlyphs(accelerator)).toBe(compact);
    expect(spacedGlyphs(accelerator)).toBe(spaced);
  });

  it("names no key by a symbol of another desktop", () => {
    const shown = ["Control+Alt+Shift+Command+Space", "Alt+Enter", "Alt+Tab", "Alt+Escape", "Alt+Backspace"].map(compactGlyphs).join(" ");
    expect(shown).not.toMatch(/[⌃⌥⇧⌘↩⇥⎋⌫]|Option|Command/);
  });

  it("sets a shortcut into a sentence as a left-to-right isolate", () => {
    expect(isolatedShortcut("Alt+←")).toBe("\u2066Alt+←\u2069");
  });
});
