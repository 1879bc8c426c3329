import { describe, expect, it } from "vitest";
import { compactGlyphs, spacedGlyphs } from "./accelerator-glyphs";

describe("accelerator glyphs", () => {
  it.each([
    { accelerator: "Alt+Space", compact: "⌥ Space", spaced: "⌥ + Space" },
    { accelerator: "Control+Command+D", compact: "⌃⌘D", spaced: "⌃ + ⌘ + D" },
    { accelerator: "Command+Shift+Control+Alt+k", compact: "⌃⌥⇧⌘K", spaced: "⌃ + ⌥ + ⇧ + ⌘ + K" },
    { accelerator: " Control + Shift + K ", compact: "⌃⇧K", spaced: "⌃ + ⇧ + K" },
    { accelerator: "Command+1", compact: "⌘1", spaced: "⌘ + 1" },
    { accelerator: "Alt+Enter", compact: "⌥↩", spaced: "⌥ + ↩" },
    { accelerator: "Hyper+Tab", compact: "⇥", spaced: "⇥" },
    { accelerator: "Space", compact: "Space", spaced: "Space" },
    { accelerator: "Control+F13", compact: "⌃ F13", spaced: "⌃ + F13" },
    { accelerator: "Escape", compact: "⎋", spaced: "⎋" },
    { accelerator: "Shift+Backspace", compact: "⇧⌫", spaced: "⇧ + ⌫" },
    { accelerator: "Alt+Up", compact: "⌥↑", spaced: "⌥ + ↑" },
    { accelerator: "", compact: "⌥ Space", spaced: "⌥ + Space" },
    { accelerator: " + + ", compact: "⌥ Space", spaced: "⌥ + Space" },
    { accelerator: null, compact: "⌥ Space", spaced: "⌥ + Space" },
    { accelerator: "Alt+constructor", compact: "⌥ CONSTRUCTOR", spaced: "⌥ + CONSTRUCTOR" },
  ])("$accelerator reads $compact and $spaced", ({ accelerator, compact, spaced }) => {
    expect(compactGlyphs(accelerator)).toBe(compact);
    expect(spacedGlyphs(accelerator)).toBe(spaced);
  });
});
